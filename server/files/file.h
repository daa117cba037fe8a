// File: IFile over a file descriptor (IServer::OpenFile, WrapFileHandle,
// OpenTempFile). Not thread safe: one thread at a time uses an object.
#pragma once

#include <string>

#include "server/interface/IFile.h"
#include "server/interface/Types.h"

// The UTF-8 path of a file name; false when the name does not convert whole
// (a lone surrogate would cut it there, and the cut name is another file).
bool FilePathOf(const std::u16string& name, std::string* path);

class File : public IFile
{
public:
	// Not open yet: Open or CreateNew next.
	File() = default;
	// Owns the descriptor (closed by the destructor); the name stays empty.
	explicit File(FILE_HANDLE handle) : handle_(handle) {}
	~File() override;
	File(const File&) = delete;
	File& operator=(const File&) = delete;
	WENDRO_IOBJECT_RELEASE

	// Stores the name and opens it by the FileOpenMode (0..10). False, and no
	// descriptor, when the system refuses or the mode is outside 0..10.
	bool Open(const std::u16string& name, int mode);
	// Stores the name and creates the file for reading and writing; fails when
	// it exists (temporary files), and then sets *nameTaken when given.
	bool CreateNew(const std::u16string& name, bool* nameTaken = nullptr);
	bool IsOpen() const { return handle_ != INVALID_FILE_HANDLE; }

	unsigned Read(char* buffer, unsigned n) override;
	std::string Read(unsigned n) override;
	unsigned Write(const char* data, unsigned n) override;
	unsigned Write(const std::string& data) override;
	bool Seek(int64_t offset) override;
	int64_t Size() override;
	// Punches a hole (the range reads as zeros, its blocks are freed); where
	// the file system cannot, writes zeros over the part inside the file. The
	// size and the position stay.
	bool ZeroRange(int64_t offset, int64_t length) override;
	bool Flush() override;
	std::string GetName() override;
	std::u16string GetNameWide() override { return name_; }

private:
	FILE_HANDLE handle_ = INVALID_FILE_HANDLE;
	bool sparseMarked_ = false;
	std::u16string name_;
};
