// What a start and a stop of the server are, with a window or without one: the broadcast first,
// then the devices; stopping, the devices first.
#pragma once

#include "app/DMU.h"
#include "core/ServerView.h"

#include <QString>

#include <memory>
#include <string>

class QWidget;

// Main thread, with the data module DM in place. Creates the broadcast thread (TCPThread) on the
// port of the settings file in ProgramFolder, refreshing View, with the decimal separator of
// the user's regional settings, and starts it; ListenHost, when given, is the one local
// interface it listens on. When the port cannot be opened: the error box (Caption, owner Owner)
// and, headless, the settings file's path after it, with the system's reason when the file is
// there but cannot be read or when the port opened but its thread could not be made; false, and
// TCPThread stays created.
bool StartBroadcast(IServerView& View, const std::string& ProgramFolder,
                    const std::string& ListenHost, const QString& Caption, QWidget* Owner);

// Stops and frees the device threads (the last started first) and empties ComThreadList, then
// the broadcast thread.
void StopThreads(std::unique_ptr<TComThreadList>& ComThreadList);
