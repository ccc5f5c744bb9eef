#include "Foundation/Platform/Apple/UAppleAppMonitor.h"

#include "Foundation/Platform/Apple/UAppleSystem.h"

#include <mutex>
#include <vector>

namespace kova {
namespace uapple {

namespace {

// The notification centre: observers are kept weakly, so releasing an
// observer ends its subscription without an explicit removal.
class NotificationCenter {
public:
    static NotificationCenter& Default() {
        static NotificationCenter center;
        return center;
    }

    void AddObserver(const std::shared_ptr<AppMonitorImpl>& observer) {
        std::lock_guard<std::mutex> lock(mMutex);
        mObservers.push_back(observer);
    }

    void Post(AppleAppMonitor::ENotification notification) {
        std::vector<std::shared_ptr<AppMonitorImpl>> live;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            std::vector<std::weak_ptr<AppMonitorImpl>> kept;
            for (auto& weak : mObservers) {
                if (auto observer = weak.lock()) {
                    live.push_back(observer);
                    kept.push_back(weak);
                }
            }
            mObservers.swap(kept);
        }
        for (auto& observer : live) {
            if (notification == AppleAppMonitor::DidEnterBackground)
                observer->ApplicationDidEnterBackground();
            else
                observer->ApplicationDidEnterForeground();
        }
    }

private:
    std::mutex mMutex;
    std::vector<std::weak_ptr<AppMonitorImpl>> mObservers;
};

} // namespace

AppMonitorImpl::AppMonitorImpl() {
    // Anything but active (inactive during launch, background) counts as background.
    mIsAppInBackground.store(sys::CurrentApplicationState() != sys::ApplicationStateActive);
}

AppleAppMonitor& AppleAppMonitor::Instance() {
    static AppleAppMonitor monitor;
    return monitor;
}

AppleAppMonitor::AppleAppMonitor() : mObserver(std::make_shared<AppMonitorImpl>()) {
    NotificationCenter::Default().AddObserver(mObserver);
}

AppleAppMonitor::~AppleAppMonitor() = default;

// Destroy may run while other threads ask: the observer pointer is only
// read and replaced atomically, and a reader holds its own reference for
// the duration of the question.
bool AppleAppMonitor::IsInBackground() const {
    const std::shared_ptr<AppMonitorImpl> observer = std::atomic_load(&mObserver);
    return observer ? observer->IsAppInBackground() : false;
}

void AppleAppMonitor::Destroy() {
    std::atomic_store(&mObserver, std::shared_ptr<AppMonitorImpl>());
}

void AppleAppMonitor::PostNotification(ENotification notification) {
    NotificationCenter::Default().Post(notification);
}

} // namespace uapple
} // namespace kova
