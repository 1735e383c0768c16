// One connected phone (or desk browser): opens its sealed messages, decodes them and
// drives the shared device back-ends; seals replies and hands them to `send`.
//
// Threads: Handle runs on the connection's handler thread, one message after another.
// The stream task, the clipboard watch and the brightness worker run on threads of their
// own and keep the Session alive through shared_from_this, so a Session is always made
// with std::make_shared. `mu` guards the fields below it and is never held while a
// back-end or `send` runs.
#pragma once

#include <atomic>
#include <boost/json/object.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto.h"
#include "core/stop_signal.h"
#include "devices/devices.h"

namespace qv {

class Session : public std::enable_shared_from_this<Session> {
 public:
  using SendFn = std::function<void(const std::string&)>;

  Session(std::shared_ptr<const Sealer> sealer, std::shared_ptr<Injector> inj,
          std::shared_ptr<Screener> scr, std::shared_ptr<Brightener> br,
          std::shared_ptr<Clipper> clip, SendFn send);

  // Handles one sealed payload; drops it silently when it does not open or decode.
  void Handle(std::string_view payload);
  // Stops the screen stream and the clipboard watch. Safe to call more than once.
  void Close();

  // JSON-encodes value (keys in ascending byte order), seals it and sends it; a reply
  // that cannot be sealed is dropped.
  void sealSend(const boost::json::object& value);
  void moveAbs(double nx, double ny);

  // Screen streaming.
  void startStream(int64_t fps, int64_t q, int64_t scale, int64_t d);
  void stopStream();
  void streamLoop(StopPtr stop);

  // Brightness.
  void setBrightness(int64_t v, std::optional<int64_t> bd);
  boost::json::object brightSnapshot();
  void selectBackend(const std::string& be);

  // Clipboard sync.
  void setClip(const std::string& s);
  void pushClip(bool forced);
  void startClipWatch();
  void stopClipWatch();

  bool isPaired() const { return paired.load(); }

 private:
  void brightWorker();
  void hello();

  std::shared_ptr<const Sealer> sealer;
  std::shared_ptr<Injector> inj;
  std::shared_ptr<Screener> scr;
  std::shared_ptr<Brightener> br;
  std::shared_ptr<Clipper> clip;
  SendFn send;
  std::atomic<bool> paired{false};

  std::mutex mu;
  bool streaming = false;
  StopPtr stopCh;
  int64_t fps = 0, quality = 0, scale = 0, display = 0;
  uint32_t frameID = 0;
  std::map<int64_t, int64_t> brightWant;
  bool brightBusy = false;
  StopPtr clipStop;
  std::string clipLast;
};

// The reply writer: keys in ascending byte order, "<", ">", "&" as \u003c, \u003e,
// \u0026, invalid UTF-8 replaced by U+FFFD.
std::string encodeReply(const boost::json::value& v);

}  // namespace qv
