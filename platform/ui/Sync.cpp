#include "ui/Sync.h"

#include "rtl/Thread.h"

#include <QCoreApplication>
#include <QObject>
#include <mutex>

namespace ui {
namespace {

// The object the queued calls go to. It lives on the main thread as a child of the application
// object; the mutex keeps a worker from posting to it while it is being destroyed.
class TSyncTarget : public QObject {
public:
    using QObject::QObject;
    ~TSyncTarget() override;
};

std::mutex g_lock;
TSyncTarget* g_target = nullptr;

TSyncTarget::~TSyncTarget() {
    rtl::SetWakeMainThreadHook({});
    std::lock_guard<std::mutex> g(g_lock);
    g_target = nullptr;
}

void Wake() {
    std::lock_guard<std::mutex> g(g_lock);
    if (g_target)
        QMetaObject::invokeMethod(
            g_target, [] { rtl::CheckSynchronize(0); }, Qt::QueuedConnection);
}

} // namespace

void InstallSyncHook() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    {
        std::lock_guard<std::mutex> g(g_lock);
        if (g_target)
            return;
        g_target = new TSyncTarget(app);
    }
    rtl::SetWakeMainThreadHook(Wake);
    // Calls queued before the hook existed.
    Wake();
}

} // namespace ui
