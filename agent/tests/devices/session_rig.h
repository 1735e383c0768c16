// A Session over recording fakes, with its replies opened again for the test.
#pragma once

#include <boost/json/parse.hpp>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "core/session.h"
#include "core/fakes.h"

namespace qv::test {

// The fields are declared before the constructor body runs, so key and sealer exist when the
// session's send callback captures this.
struct SessionRig {
  Key key = NewKey();
  // Construction relies on NewSealer succeeding; the result is dereferenced unchecked.
  std::shared_ptr<const Sealer> sealer = *NewSealer(key.bytes);
  std::shared_ptr<Injector> inj;
  std::shared_ptr<Screener> scr;
  std::shared_ptr<Brightener> br;
  std::shared_ptr<Clipper> clip;
  std::mutex mu;
  std::vector<boost::json::object> sent;
  // Runs on the sending thread after each reply is recorded.
  std::function<void(const boost::json::object&)> onSend;
  std::shared_ptr<Session> s;

  SessionRig(std::shared_ptr<Injector> i, std::shared_ptr<Screener> sc,
             std::shared_ptr<Brightener> b, std::shared_ptr<Clipper> c)
      : inj(std::move(i)), scr(std::move(sc)), br(std::move(b)), clip(std::move(c)) {
    // The send callback opens each outgoing frame with the same sealer and keeps the JSON, so
    // tests read replies as the phone would.
    s = std::make_shared<Session>(sealer, inj, scr, br, clip, [this](const std::string& f) {
      auto plain = sealer->Open(f);
      boost::json::object o;
      // A frame that does not open is recorded as an empty object, so reply counts still include
      // it.
      if (plain) o = boost::json::parse(*plain).as_object();
      {
        std::lock_guard lk(mu);
        sent.push_back(o);
      }
      // Called after mu is released, so onSend may call replies() or stop the stream.
      if (onSend) onSend(o);
    });
  }
  // The session's tasks hold it (and call back into this rig) until they end.
  ~SessionRig() {
    s->Close();
    // Waits up to five seconds until only the rig holds the Session, so its tasks stop calling
    // back before the rig's members are destroyed.
    eventually([&] { return s.use_count() == 1; });
  }

  // Seals the text as the phone would and hands it to Handle.
  void in(const std::string& msg) { s->Handle(*sealer->Seal(msg)); }
  std::vector<boost::json::object> replies() {
    std::lock_guard lk(mu);
    return sent;
  }
  std::vector<boost::json::object> repliesOf(const std::string& t) {
    std::vector<boost::json::object> out;
    for (auto& o : replies())
      if (o.contains("t") && o.at("t").as_string() == t) out.push_back(o);
    return out;
  }
  template <class F>
  static bool eventually(F f, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (f()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return f();
  }
};

}  // namespace qv::test
