// What every connection of the relay shares.
#pragma once

#include "hub.h"
#include "metrics.h"
#include "options.h"

namespace qv::relay {

struct Context {
  explicit Context(Options o) : opts(std::move(o)), hub(opts.maxClients, metrics) {}
  Options opts;
  Metrics metrics;
  Hub hub;
};

}  // namespace qv::relay
