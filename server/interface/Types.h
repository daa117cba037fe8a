// Plain types shared by the host and its plug-ins.
#pragma once

#include <map>
#include <string>

// Number the host gives each thread that calls into it: 1, 2, ... in order of
// first use, never reused.
typedef int THREAD_ID;
// Chosen by a plug-in for a database it opens through IServer.
typedef int DATABASE_ID;
// Returned by IServer::InstantiatePlugin; -1 when the kind is not registered.
typedef int PLUGIN_ID;
// Groups the uploaded files of one multipart request.
typedef int POSTFILE_KEY;
// Ticket of a thread-pool task: 1, 2, ... in order of submission, never reused.
typedef int POOL_TICKET;

// Operating-system handles as plug-ins see them: a socket and a file descriptor.
typedef int SOCKET_HANDLE;
typedef int FILE_HANDLE;
const FILE_HANDLE INVALID_FILE_HANDLE = -1;

// Byte strings (UTF-8 where they are text) and UTF-16 strings.
typedef std::map<std::string, std::string> StrMap;
typedef std::map<std::u16string, std::u16string> WStrMap;

// Log levels.
enum LogLevel
{
	LL_DEBUG = -1,
	LL_INFO = 0,
	LL_WARNING = 1,
	LL_ERROR = 2
};

// Bits of the host's fail-bit word.
enum FailBit
{
	FailBit_DatabaseCorrupted = 1,
	FailBit_DatabaseIOError = 2
};
