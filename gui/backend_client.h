// Every request the tray program makes of the local backup backend, one free
// function each on top of ExchangeCommand (gui/backend_connection.h). The
// records their replies arrive in and the pure readers behind them are in
// gui/core/backend_replies.h.
//
// GUI thread only: each call runs the event loop while it waits; while a
// change (SaveBackupDirs, UpdateSettings) waits, no window takes input. None
// throws and none shows a message. A failed exchange reads as an empty reply: words
// compare false, lists come back empty, records at their defaults,
// StatusDetails with ok false. To tell a failure from an empty answer, read
// lastExchangeFailed right after the call.
#pragma once

#include <string>
#include <vector>

#include "gui/core/backend_replies.h"
#include "platform/clock.h"

// Requests (password file; tries of at most 500 ms each, on clock: the tray
// program hands platform::SystemClock, a test its own).

// "1GET BACKUP DIRS" (pw_change.txt; 4).
std::vector<BackupDir> GetBackupDirs(platform::Clock& clock);
// "SAVE BACKUP DIRS" with BackupDirsParams(dirs) (pw_change.txt; 4). Ok() on
// "OK"; reached false when the exchange failed.
ChangeAnswer SaveBackupDirs(const std::vector<BackupDir>& dirs, platform::Clock& clock);
// "STATUS" (pw.txt; 20).
StatusInfo GetStatus(platform::Clock& clock);
// "GET INCRINTERVALL" (pw.txt; 4). Seconds; 0 for an empty or non-numeric reply.
int GetIncrInterval(platform::Clock& clock);
// "START BACKUP FULL" / "START BACKUP INCR" (pw.txt; 4). 2 "RUNNING" (one runs
// already), 1 "OK" (started), 0 otherwise.
int StartFileBackup(bool full, platform::Clock& clock);
// "START IMAGE FULL" / "START IMAGE INCR" (pw.txt; 4). As StartFileBackup.
int StartImageBackup(bool full, platform::Clock& clock);
// "UPDATE SETTINGS " + the text through EscapeSettingsText (pw_change.txt; 4).
// As SaveBackupDirs.
ChangeAnswer UpdateSettings(const std::string& settingsText, platform::Clock& clock);
// "GET LOGPOINTS" (pw_change.txt; 4).
std::vector<LogEntry> GetLogPoints(platform::Clock& clock);
// "GET LOGDATA" with "logid=<logid>&loglevel=<loglevel>" (pw_change.txt; 4).
std::vector<LogEntry> GetLogData(int logid, int loglevel, platform::Clock& clock);
// "PAUSE true" / "PAUSE false" (pw.txt; 4). True on "OK".
bool SetPause(bool pause, platform::Clock& clock);
// "NEW SERVER" with "ident=" + ident as it is, not escaped (pw_change.txt; 4).
// True on "OK".
bool AddNewServer(const std::string& ident, platform::Clock& clock);
// "STATUS DETAIL" (pw.txt; 4). Texts converted from the system's code page.
StatusDetails GetStatusDetails(platform::Clock& clock);
// capability_bits of GetStatusDetails when ok, else 0.
int GetCapabilityBits(platform::Clock& clock);
