// Serving the main-thread call queue of rtl from the Qt event loop.
#pragma once

namespace ui {

// Whenever a thread queues a synchronous call (rtl::TThread::Synchronize, rtl::SynchronizeCall),
// a queued call is posted into the Qt event loop that runs rtl::CheckSynchronize(0). Every loop
// that processes posted events serves it: the application's own and the nested loops of modal
// dialogs and message boxes. Call on the main thread once the QApplication exists; calling again
// does nothing. The hook removes itself when the application object is destroyed.
void InstallSyncHook();

} // namespace ui
