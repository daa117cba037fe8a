// The records the backend's replies arrive in, the readers that make them from
// reply bytes and the parameter builders of the requests. Pure functions from
// bytes (library wendro_gui_core, no toolkit), safe on any thread: any input
// gives a record, never a crash or an exception.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One directory to back up.
struct BackupDir {
	std::u16string path;
	std::u16string name;  // "" when the backend gave none
	int id = 0;           // the backend's number; never sent back
};

// The reply of "STATUS".
struct StatusInfo {
	std::u16string last_backup;  // as the backend words it
	std::u16string job;          // "DONE", "INCR", "FULL", "INCRI", "FULLI", "R_INCR", "R_FULL" or another word
	std::u16string percent;      // "-1" while indexing
	bool paused = false;
	int capa = 0;                // capability mask
	std::string new_ident;       // identity of a newly found backup server
	bool has_server = false;
	std::u16string server_url;   // the backup server's web interface
};

// What the backend made of a change the user asked for ("UPDATE SETTINGS",
// "SAVE BACKUP DIRS"): whether any backend answered, and what.
struct ChangeAnswer {
	bool reached = false;  // false: no connection, or no whole reply came back
	std::string reply;     // the reply body when reached (any bytes)
	bool Ok() const { return reached && reply == "OK"; }
};

// One backup server the backend knows.
struct ServerInfo {
	bool internet_connection = false;
	std::u16string name;
};

// The reply of "STATUS DETAIL". When ok is false the other fields hold what was
// read before the failure and carry no meaning.
struct StatusDetails {
	bool ok = false;
	std::u16string last_backup_time;
	int percent_done = 0;
	std::u16string currently_running;  // job code, "" when none runs
	std::vector<ServerInfo> servers;
	int time_since_last_lan_connection = 0;  // ms
	bool internet_connected = false;
	std::u16string internet_status;  // "initializing", "connected", "error:...", ...
	int64_t eta_ms = 0;
	int capability_bits = 0;
};

// One line of "GET LOGPOINTS" or "GET LOGDATA": the number before the first
// "-" and the text behind it.
struct LogEntry {
	int id = 0;
	std::u16string text;
};

// Converts reply text bytes to a wide text.
using TextDecoder = std::u16string (*)(const std::string& bytes);
// The toolkit's UTF-8 conversion: the whole text, or "" when it is not valid UTF-8.
std::u16string DecodeUtf8OrEmpty(const std::string& bytes);

// True exactly when the reply is the two bytes "OK" (no line end).
bool IsOkReply(const std::string& reply);
// A reply as a message box may quote it: UTF-8 (invalid bytes as U+FFFD),
// control characters as blanks, at most 200 UTF-16 units; a longer one is cut
// and "..." follows.
std::u16string QuotableReply(const std::string& reply);
// 2 for "RUNNING", 1 for "OK", 0 for anything else.
int ReadStartBackupReply(const std::string& reply);
// Pairs of lines: the id line, then "name|path" or a bare path. An odd number
// of lines ends with an empty directory of id 0.
std::vector<BackupDir> ReadBackupDirs(const std::string& reply);
// "dir_<i>=<path>&dir_<i>_name=<name>" per directory, joined with "&", values
// in UTF-8 through EscapeParamValue; "" for no directories.
std::string BackupDirsParams(const std::vector<BackupDir>& dirs);
// Fields at "#": last backup, job, percent, "P" for paused, URL-encoded
// parameters (capa, new_ident, has_server, server_url).
StatusInfo ReadStatus(const std::string& reply);
// One entry per non-empty line ("\r" removed).
std::vector<LogEntry> ReadLogPoints(const std::string& reply);
// One entry per non-empty piece between "\n" ("\r" kept).
std::vector<LogEntry> ReadLogData(const std::string& reply);
// The JSON object of "STATUS DETAIL"; ok false for text that is not JSON, a
// string, number or boolean root, or a member of a type that does not convert.
// decodeText converts the text members (GetStatusDetails passes the system
// code page's conversion).
StatusDetails ReadStatusDetails(const std::string& reply, TextDecoder decodeText = DecodeUtf8OrEmpty);
