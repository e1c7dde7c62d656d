#pragma once

// A scripted device SDK for tests: displays that tests plug in and pull
// out, attach and detach callbacks delivered on a thread of its own
// (immediately, or when the process clock reaches a chosen moment), any
// operation failing with a chosen code, a hook that runs at the start of
// every operation, and a record of what was called and sent.

#include "app/core/device/device_sdk.h"
#include "app/platform/clock.h"

#include <QImage>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lumetra::test {

class FakeSdk final : public DeviceSdk {
public:
    struct Display {
        DeviceInfo info;
        // What the attach callback passes.
        std::vector<Resolution> attach;
        // The capability check's answer.
        bool capable = true;
        // Announced by start(), as a display plugged in before the SDK ran.
        bool announce_on_start = true;
    };

    // A ready display of the given size, announced with that one mode.
    static Display ready(int w, int h, bool jpeg = true) {
        const Resolution r{w, h, nullptr};
        return Display{DeviceInfo{DeviceState::RUNNING, "RUNNING", {r}, r, jpeg}, {r}};
    }

    FakeSdk() : _thread([this] { _loop(); }) {}
    ~FakeSdk() override {
        {
            std::lock_guard lock(_mutex);
            _quit = true;
        }
        _cv.notify_all();
        _thread.join();
    }

    // ---- steering, from the test's thread or a hook ----

    void plug(DeviceHandle h, Display d) {
        std::lock_guard lock(_mutex);
        _displays[h] = std::move(d);
    }
    void unplug(DeviceHandle h) {
        std::lock_guard lock(_mutex);
        _displays.erase(h);
    }
    bool plugged(DeviceHandle h) const {
        std::lock_guard lock(_mutex);
        return _displays.count(h) > 0;
    }

    // Callbacks delivered on the SDK's thread; these wait until delivered.
    // The attach passes the display's own attach list (empty if unplugged).
    void attach(DeviceHandle h) {
        run_on_sdk_thread([this, h] { announce_attach(h); });
    }
    void attach(DeviceHandle h, std::vector<Resolution> resolutions) {
        run_on_sdk_thread([this, h, resolutions] { announce_attach(h, resolutions); });
    }
    void detach(DeviceHandle h) {
        run_on_sdk_thread([this, h] { announce_detach(h); });
    }

    // Delivered (and waited for) by the first operation that reads the
    // process clock at or after `at_s`.
    void attach_at(double at_s, DeviceHandle h) {
        std::lock_guard lock(_mutex);
        _scheduled.emplace_back(at_s, [this, h] { announce_attach(h); });
    }
    void detach_at(double at_s, DeviceHandle h) {
        std::lock_guard lock(_mutex);
        _scheduled.emplace_back(at_s, [this, h] { announce_detach(h); });
    }

    // For code already running on the SDK's thread: call the callbacks now.
    void announce_attach(DeviceHandle h) {
        std::vector<Resolution> list;
        {
            std::lock_guard lock(_mutex);
            if (auto it = _displays.find(h); it != _displays.end()) list = it->second.attach;
        }
        announce_attach(h, std::move(list));
    }
    void announce_attach(DeviceHandle h, std::vector<Resolution> list) {
        AttachCallback cb;
        {
            std::lock_guard lock(_mutex);
            cb = _on_attach;
        }
        if (cb) cb(h, std::move(list));
    }
    void announce_detach(DeviceHandle h) {
        DetachCallback cb;
        {
            std::lock_guard lock(_mutex);
            cb = _on_detach;
        }
        if (cb) cb(h);
    }

    // Runs `fn` on the SDK's thread after what is already queued there.
    void post(std::function<void()> fn) {
        {
            std::lock_guard lock(_mutex);
            _jobs.emplace_back(++_posted, std::move(fn));
        }
        _cv.notify_all();
    }
    // The same, and waits for it. Never call it from the SDK's thread.
    void run_on_sdk_thread(std::function<void()> fn) {
        std::unique_lock lock(_mutex);
        const long long ticket = ++_posted;
        _jobs.emplace_back(ticket, std::move(fn));
        _cv.notify_all();
        _cv.wait(lock, [&] { return _done >= ticket; });
    }
    std::thread::id sdk_thread_id() const { return _thread.get_id(); }

    // The next `times` calls of `op` throw TarrowError(code); 0: every call.
    void fail(const std::string& op, RetCode code, int times = 1) {
        std::lock_guard lock(_mutex);
        _failures[op] = {code, times};
    }
    void clear_failures() {
        std::lock_guard lock(_mutex);
        _failures.clear();
    }

    // Runs at the start of every operation, on the caller's thread, before
    // any failure is injected. It may steer the fake and the worker.
    void set_hook(std::function<void(const std::string& op)> hook) {
        std::lock_guard lock(_mutex);
        _hook = std::move(hook);
    }

    int calls(const std::string& op) const {
        std::lock_guard lock(_mutex);
        const auto it = _counts.find(op);
        return it == _counts.end() ? 0 : it->second;
    }
    std::vector<std::string> log() const {
        std::lock_guard lock(_mutex);
        return _log;
    }
    // Keeping the call log costs memory on long runs.
    void set_logging(bool on) {
        std::lock_guard lock(_mutex);
        _logging = on;
    }
    std::vector<std::pair<DeviceHandle, Resolution>> video_params() const {
        std::lock_guard lock(_mutex);
        return _video_params;
    }

    struct Sent {
        DeviceHandle handle = 0;
        int width = 0;
        int height = 0;
        bool jpeg = false;
    };
    long long sent_count() const {
        std::lock_guard lock(_mutex);
        return _sent_count;
    }
    Sent last_sent() const {
        std::lock_guard lock(_mutex);
        return _last_sent;
    }
    QImage last_picture() const {
        std::lock_guard lock(_mutex);
        return _last_picture;
    }

    // ---- DeviceSdk ----

    void load_sdk(const std::string& dll) override {
        _enter("load_sdk");
        std::lock_guard lock(_mutex);
        _dll = dll;
    }
    void register_callbacks(AttachCallback on_attach, DetachCallback on_detach) override {
        _enter("register_callbacks");
        std::lock_guard lock(_mutex);
        _on_attach = std::move(on_attach);
        _on_detach = std::move(on_detach);
    }
    void start(int) override {
        _enter("start");
        std::vector<DeviceHandle> present;
        {
            std::lock_guard lock(_mutex);
            _started = true;
            for (const auto& [h, d] : _displays) {
                if (d.announce_on_start) present.push_back(h);
            }
        }
        for (DeviceHandle h : present) attach(h);
    }
    void enable_sdk_screen_processor(bool) override { _enter("enable_sdk_screen_processor"); }
    void stop() override {
        _enter("stop");
        std::lock_guard lock(_mutex);
        _started = false;
    }
    std::vector<DeviceListItem> get_device_list() override {
        _enter("get_device_list");
        std::lock_guard lock(_mutex);
        std::vector<DeviceListItem> items;
        for (const auto& [h, d] : _displays) items.push_back({h});
        return items;
    }
    DeviceInfo get_device_info(DeviceHandle h) override {
        _enter("get_device_info");
        return _display(h).info;
    }
    bool check_device_screen_capability(DeviceHandle h) override {
        _enter("check_device_screen_capability");
        return _display(h).capable;
    }
    void set_video_param(DeviceHandle h, const Resolution& reso) override {
        _enter("set_video_param");
        std::lock_guard lock(_mutex);
        const auto it = _displays.find(h);
        if (it == _displays.end()) throw TarrowError(RetCode::NO_DEVICE, "no display");
        it->second.info.cur_reso = reso;
        _video_params.emplace_back(h, reso);
    }
    Picture convert_image(const QImage& image) override {
        _enter("convert_image");
        return Picture{image.width(), image.height(), std::make_shared<const QImage>(image)};
    }
    void send_picture(DeviceHandle h, int w, int hh, const NativeRef& data, bool jpeg) override {
        _enter("send_picture");
        std::lock_guard lock(_mutex);
        if (!_started) throw TarrowError(RetCode::WRONG_SDK_STATE, "not started");
        if (!_displays.count(h)) throw TarrowError(RetCode::NO_DEVICE, "display gone");
        ++_sent_count;
        _last_sent = Sent{h, w, hh, jpeg};
        _last_picture = *std::static_pointer_cast<const QImage>(data);
    }

private:
    void _enter(const std::string& op) {
        std::vector<std::function<void()>> due;
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard lock(_mutex);
            ++_counts[op];
            if (_logging) _log.push_back(op);
            const double now = clock().monotonic_s();
            for (auto it = _scheduled.begin(); it != _scheduled.end();) {
                if (it->first <= now) {
                    due.push_back(std::move(it->second));
                    it = _scheduled.erase(it);
                } else {
                    ++it;
                }
            }
            hook = _hook;
        }
        for (auto& fn : due) run_on_sdk_thread(std::move(fn));
        if (hook) hook(op);
        std::lock_guard lock(_mutex);
        const auto it = _failures.find(op);
        if (it == _failures.end()) return;
        const RetCode code = it->second.first;
        if (it->second.second == 1) {
            _failures.erase(it);
        } else if (it->second.second > 1) {
            --it->second.second;
        }
        throw TarrowError(code, op + " failed");
    }

    Display _display(DeviceHandle h) const {
        std::lock_guard lock(_mutex);
        const auto it = _displays.find(h);
        if (it == _displays.end()) throw TarrowError(RetCode::NO_DEVICE, "no display");
        return it->second;
    }

    void _loop() {
        std::unique_lock lock(_mutex);
        for (;;) {
            _cv.wait(lock, [this] { return _quit || !_jobs.empty(); });
            if (_jobs.empty()) return;
            auto [ticket, job] = std::move(_jobs.front());
            _jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
            // Jobs run in order, so every earlier ticket is done as well.
            _done = ticket;
            _cv.notify_all();
        }
    }

    mutable std::mutex _mutex;
    std::condition_variable _cv;
    std::deque<std::pair<long long, std::function<void()>>> _jobs;
    long long _posted = 0;
    long long _done = 0;
    bool _quit = false;

    std::map<DeviceHandle, Display> _displays;
    std::vector<std::pair<double, std::function<void()>>> _scheduled;
    std::map<std::string, std::pair<RetCode, int>> _failures;
    std::function<void(const std::string&)> _hook;
    std::map<std::string, int> _counts;
    std::vector<std::string> _log;
    bool _logging = true;
    std::vector<std::pair<DeviceHandle, Resolution>> _video_params;

    std::string _dll;
    bool _started = false;
    AttachCallback _on_attach;
    DetachCallback _on_detach;
    long long _sent_count = 0;
    Sent _last_sent;
    QImage _last_picture;

    std::thread _thread;  // last: it starts once everything above exists
};

}  // namespace lumetra::test
