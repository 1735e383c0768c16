// qv-sealtool: seals, opens and derives rooms exactly as the agent does, for interop tests.
//   qv-sealtool seal KEYTEXT   message on stdin  -> sealed frame on stdout
//   qv-sealtool open KEYTEXT   frame on stdin    -> message on stdout (exit 1 if it does not open)
//   qv-sealtool room KEYTEXT   -> the derived room
//   qv-sealtool newkey         -> a fresh key text
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "core/crypto.h"
#include "core/identity.h"

namespace {

int usage() {
  std::fputs("usage: qv-sealtool seal|open|room KEYTEXT, or qv-sealtool newkey\n", stderr);
  return 2;
}

std::string readAll() {
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qv;
  if (argc < 2) return usage();
  std::string cmd = argv[1];
  if (cmd == "newkey") {
    std::printf("%s\n", NewKey().text.c_str());
    return 0;
  }
  if (argc < 3) return usage();
  auto key = b64urlDecode(argv[2]);
  if (!key) {
    std::fprintf(stderr, "bad key text: %s\n", key.error().c_str());
    return 2;
  }
  if (cmd == "room") {
    if (key->size() != 32) {
      std::fputs("key must be 32 bytes\n", stderr);
      return 2;
    }
    std::span<const unsigned char, 32> k(key->data(), 32);
    std::printf("%s\n", deriveRoom(k).c_str());
    return 0;
  }
  auto sealer = NewSealer(*key);
  if (!sealer) {
    std::fprintf(stderr, "%s\n", sealer.error().c_str());
    return 2;
  }
  if (cmd == "seal") {
    auto frame = (*sealer)->Seal(readAll());
    if (!frame) {
      std::fprintf(stderr, "%s\n", frame.error().c_str());
      return 1;
    }
    std::printf("%s\n", frame->c_str());
    return 0;
  }
  if (cmd == "open") {
    std::string in = readAll();
    while (!in.empty() && (in.back() == '\n' || in.back() == '\r')) in.pop_back();
    auto msg = (*sealer)->Open(in);
    if (!msg) {
      std::fprintf(stderr, "%s\n", msg.error().c_str());
      return 1;
    }
    std::fwrite(msg->data(), 1, msg->size(), stdout);
    return 0;
  }
  return usage();
}
