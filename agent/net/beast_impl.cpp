// Asio and Beast are compiled once here (separate compilation keeps every other file of
// the agent and the relay quick to build).
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
