/*
 * Builds and runs the relay's listener. create does everything that can fail before any I/O: the
 * TLS context when a certificate is given, a check that the manifest opens, and the bound,
 * listening acceptor. run starts the accept loop, which hands each socket, on its own strand, to a
 * plain or TLS HTTP session, and drives the shared io_context from several threads until stop.
 */
#include "server.h"

#include <openssl/ssl.h>

#include <boost/asio/signal_set.hpp>
#include <thread>
#include <vector>

#include "log.h"
#include "sessions.h"

namespace qv::relay {

struct Server::Impl {
  explicit Impl(const Options& o) : ctx(o), ioc(threadCount(o)), acceptor(ioc) {}

  // A positive -threads wins; otherwise one per core, or 1 when hardware_concurrency reports 0.
  static int threadCount(const Options& o) {
    if (o.threads > 0) return o.threads;
    unsigned n = std::thread::hardware_concurrency();
    return n ? static_cast<int>(n) : 1;
  }

  void doAccept() {
    acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec,
                                                        net::ip::tcp::socket sock) {
      if (ec) {
        // An aborted accept ends the loop here without re-arming.
        if (ec == net::error::operation_aborted) return;
        // Out of descriptors and the like: log and keep accepting.
        logLine("accept: " + ec.message());
      } else {
        beast::error_code e2;
        // Frames are small and interactive: no Nagle delay.
        sock.set_option(net::ip::tcp::no_delay(true), e2);
        auto ep = sock.remote_endpoint(e2);
        // An unknown peer address is passed on as empty rather than dropping the connection.
        std::string addr = e2 ? std::string() : ep.address().to_string();
        if (tls)
          std::make_shared<HttpSession<TlsStream>>(ctx, std::move(addr), std::move(sock), *tls)
              ->run();
        else
          std::make_shared<HttpSession<PlainStream>>(ctx, std::move(addr), std::move(sock))->run();
      }
      // Re-arms after a success or any other error, so one failed accept does not stop the
      // listener.
      doAccept();
    });
  }

  Context ctx;
  net::io_context ioc;
  net::ip::tcp::acceptor acceptor;
  std::unique_ptr<net::ssl::context> tls;
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() = default;

std::expected<std::unique_ptr<Server>, std::string> Server::create(const Options& opts) {
  auto impl = std::make_unique<Impl>(opts);
  beast::error_code ec;
  if (opts.tls()) {
    auto t = std::make_unique<net::ssl::context>(net::ssl::context::tls_server);
    // Leaves only TLS 1.2 and later enabled.
    t->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                   net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                   net::ssl::context::no_tlsv1_1 | net::ssl::context::single_dh_use);
    // Idle connections give their TLS record buffers back.
    SSL_CTX_set_mode(t->native_handle(), SSL_MODE_RELEASE_BUFFERS);
    t->use_certificate_chain_file(opts.certFile, ec);
    if (ec) return std::unexpected("cannot load certificate " + opts.certFile + ": " + ec.message());
    t->use_private_key_file(opts.keyFile, net::ssl::context::pem, ec);
    if (ec) return std::unexpected("cannot load key " + opts.keyFile + ": " + ec.message());
    // Catches a key and certificate that each load but do not belong together.
    if (SSL_CTX_check_private_key(t->native_handle()) != 1)
      return std::unexpected("the key " + opts.keyFile + " does not match the certificate " +
                             opts.certFile);
    impl->tls = std::move(t);
  }
  if (!opts.manifestFile.empty()) {
    // Opened and closed only so a bad path fails at startup; the content is read per request.
    std::FILE* f = std::fopen(opts.manifestFile.c_str(), "rb");
    if (!f) return std::unexpected("cannot read manifest " + opts.manifestFile);
    std::fclose(f);
  }
  net::ip::address addr = opts.listenHost.empty() ? net::ip::address(net::ip::address_v4::any())
                                                  : net::ip::make_address(opts.listenHost, ec);
  if (ec) return std::unexpected("invalid listen host \"" + opts.listenHost + "\"");
  net::ip::tcp::endpoint ep(addr, opts.listenPort);
  auto& a = impl->acceptor;
  a.open(ep.protocol(), ec);
  if (!ec) a.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) a.bind(ep, ec);
  if (!ec) a.listen(net::socket_base::max_listen_connections, ec);
  if (ec)
    return std::unexpected("cannot listen on " + opts.listenHost + ":" +
                           std::to_string(opts.listenPort) + ": " + ec.message());
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

// Asks the socket rather than the options, so with port 0 it gives the port the system chose.
uint16_t Server::port() const { return impl_->acceptor.local_endpoint().port(); }

void Server::run(bool handleSignals) {
  std::optional<net::signal_set> signals;
  if (handleSignals) {
    signals.emplace(impl_->ioc, SIGINT, SIGTERM);
    signals->async_wait([this](beast::error_code ec, int) {
      if (!ec) stop();
    });
  }
  impl_->doAccept();
  int n = Impl::threadCount(impl_->ctx.opts);
  std::vector<std::thread> threads;
  // n - 1 spawned threads plus the caller make n, e.g. 4 cores gives three spawned threads and
  // this one.
  for (int i = 1; i < n; ++i) threads.emplace_back([this] { impl_->ioc.run(); });
  impl_->ioc.run();
  for (auto& t : threads) t.join();
}

// Stopping the io_context makes each ioc.run return, so run joins its threads and returns.
void Server::stop() { impl_->ioc.stop(); }

}  // namespace qv::relay
