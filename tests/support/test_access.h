#pragma once

// The tests' one way into the internals of the core classes that keep them
// private: each class names its access struct a friend, and the struct
// forwards to the steps that no public call reaches on its own.

#include "app/core/device/device_service.h"
#include "app/core/metrics/metrics.h"
#include "app/core/slideshow/slideshow.h"
#include "app/platform/clock.h"

#include <mutex>

namespace lumetra {

// The SDK's callbacks and the binding, driven without an SDK thread.
struct DeviceServiceTestAccess {
    static DeviceSession bind(DeviceService& s, DeviceHandle handle, DeviceInfo info,
                              const std::vector<Resolution>& attach) {
        return s._bind(handle, std::move(info), attach);
    }
    static void on_attach(DeviceService& s, DeviceHandle handle,
                          std::vector<Resolution> resolutions) {
        s._on_attach(handle, std::move(resolutions));
    }
    static std::vector<DeviceHandle> device_handles(const DeviceService& s) {
        return s._device_handles();
    }
};

struct SlideshowAlbumTestAccess {
    static QImage load(SlideshowAlbum& a, const QString& path, QSize size) {
        return a._load(path, size);
    }
    static std::size_t cache_size(const SlideshowAlbum& a) { return a._cache_size(); }
    static void set_loader(SlideshowAlbum& a, SlideshowAlbum::Loader loader) {
        a._set_loader(std::move(loader));
    }
    static void set_scanner(SlideshowAlbum& a, SlideshowAlbum::Scanner scanner) {
        a._set_scanner(std::move(scanner));
    }
    // The next slide now, as when its time has come.
    static void advance(SlideshowAlbum& a) {
        std::lock_guard lock(a._mutex);
        a._advance(clock().monotonic_s());
    }
};

struct Aida64CollectorTestAccess {
    static std::optional<std::string> raw(const Aida64Collector& c) { return c._raw(); }
};

}  // namespace lumetra
