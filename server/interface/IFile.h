#pragma once

#include <cstdint>
#include <string>

#include "IObject.h"

// The open mode of IServer::OpenFile. Sharing is never restricted on this
// platform, so the "shared" mode differs from OPEN_READ only by name.
enum FileOpenMode
{
	OPEN_READ = 0,                              // read; missing: fails
	OPEN_WRITE_NEW = 1,                         // write; an existing file is replaced by an empty one
	OPEN_APPEND = 2,                            // read/write, position at the end; missing: fails
	OPEN_READ_WRITE = 3,                        // read/write; missing: fails
	OPEN_READ_WRITE_NEW = 4,                    // read/write; existing: fails
	OPEN_READ_WRITE_ALWAYS = 5,                 // read/write; missing: created
	OPEN_READ_SHARED_WRITE = 6,                 // read while others keep writing; missing: fails
	OPEN_READ_SEQUENTIAL = 7,                   // read with a sequential-scan hint; missing: fails
	OPEN_READ_SEQUENTIAL_BACKUP_SEMANTICS = 8,  // as 7; directories can be opened
	OPEN_READ_WRITE_SEQUENTIAL = 9,             // read/write with a sequential-scan hint; missing: fails
	OPEN_READ_WRITE_PLAIN = 10                  // the same as OPEN_READ_WRITE
};

// An open file. Made by IServer::OpenFile, WrapFileHandle, OpenTempFile;
// release with IObject::Release, which closes it (a temporary file is not
// deleted). No lock: one thread at a time uses an object.
// Reads and writes report errors only through their counts; the other
// operations answer false.
class IFile : public IObject
{
public:
	// Up to n bytes at the current position; the number read (0 at the end and on error).
	virtual unsigned Read(char* buffer, unsigned n) = 0;               // 2
	// Exactly the bytes read, at most n.
	virtual std::string Read(unsigned n) = 0;                          // 3
	// Writes at the current position; the number written.
	virtual unsigned Write(const char* data, unsigned n) = 0;          // 4
	virtual unsigned Write(const std::string& data) = 0;               // 5
	// Position = offset bytes from the start.
	virtual bool Seek(int64_t offset) = 0;                             // 6
	// Size in bytes; -1 when the system cannot tell.
	virtual int64_t Size() = 0;                                        // 7
	// Makes [offset, offset + length) read as zeros and frees its space where
	// the file system can.
	virtual bool ZeroRange(int64_t offset, int64_t length) = 0;        // 8
	// Writes the system's buffers of the file to disk.
	virtual bool Flush() = 0;                                          // 9
	// The name it was opened with (UTF-8 / UTF-16); empty for a wrapped handle.
	virtual std::string GetName() = 0;                                 // 10
	virtual std::u16string GetNameWide() = 0;                          // 11
};
