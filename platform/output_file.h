// A file written from start to end through a buffer (a dump). Every failure
// on the way is remembered, so that Close tells whether the whole text reached
// the file.
//
// Not thread safe: one owner.
#pragma once

#include <cstddef>
#include <string>

namespace platform
{
	class OutputFile
	{
	public:
		OutputFile() = default;
		~OutputFile();
		OutputFile(const OutputFile&) = delete;
		OutputFile& operator=(const OutputFile&) = delete;

		// Creates path, or empties it when it exists; false when it cannot be
		// opened for writing (a directory cannot).
		bool Create(const std::string& path);
		void Write(const char* data, size_t length);
		void Write(const std::string& text) { Write(text.data(), text.size()); }
		// Writes what is buffered and closes the file. True only when every
		// byte since Create was written and the close reported no error.
		bool Close();

	private:
		void Drain();

		int fd_ = -1;
		bool failed_ = false;
		std::string buffer_;
	};
}
