#pragma once

#include <atomic>
#include <memory>

namespace kova {
namespace uapple {

// Observer of the application-state notifications: in the background from
// did-enter-background until will-enter-foreground (and from creation when
// the application was not active then).
class AppMonitorImpl {
public:
    AppMonitorImpl();

    void ApplicationDidEnterBackground() { mIsAppInBackground.store(true); }
    void ApplicationDidEnterForeground() { mIsAppInBackground.store(false); }
    bool IsAppInBackground() const { return mIsAppInBackground.load(); }

private:
    std::atomic<bool> mIsAppInBackground{false};
};

// Process-wide answer to "is the application in the background right now?",
// read without locking from any thread. GPU work is not submitted while it is.
class AppleAppMonitor {
public:
    static AppleAppMonitor& Instance();

    AppleAppMonitor();
    ~AppleAppMonitor();

    // Both safe to call from any thread, also at the same time.
    bool IsInBackground() const;
    // Ends observation early; afterwards the monitor answers false.
    void Destroy();

    // The system's two notifications, delivered to the live observer. The UI
    // framework calls these on the main thread; tests call them directly.
    enum ENotification { DidEnterBackground, WillEnterForeground };
    static void PostNotification(ENotification notification);

private:
    // Accessed only through std::atomic_load / std::atomic_store.
    std::shared_ptr<AppMonitorImpl> mObserver;
};

} // namespace uapple
} // namespace kova
