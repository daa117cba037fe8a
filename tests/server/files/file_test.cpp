// Files by name and mode, wrapped handles, zeroed ranges and temporary files,
// on real files in a folder of their own.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/string_util.h"
#include "server/files/file.h"
#include "server/interface/IFile.h"
#include "server/quenlix.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_server.h"
#include "server/files/temp_files.h"
#include "server/text/random_source.h"
#include "platform/file_lock.h"
#include "platform/file_io.h"

using test_support::CaptureLog;
using test_support::LoggedLines;
using test_support::LogLine;

namespace
{

// Ends ownership through the interface's own Release call, not delete, and passes over a null
// pointer.
struct FileDeleter
{
	void operator()(IFile* file) const
	{
		if (file != nullptr)
			file->Release();
	}
};
// An owning handle for what OpenFile, OpenTempFile and WrapFileHandle return; reset() releases the
// file, so a test can check its content on disk afterwards.
typedef std::unique_ptr<IFile, FileDeleter> FilePtr;

// Each test gets a fresh Quenlix object and a folder of its own, so files and names never carry
// over between tests.
class FileTest : public ::testing::Test
{
protected:
	// A null result from OpenFile becomes an empty FilePtr, which the tests compare with nullptr.
	FilePtr Open(const std::string& path, int mode) { return FilePtr(server_.OpenFile(path, mode)); }

	Quenlix server_;
	TempFolder folder_;
};

TEST_F(FileTest, EachModeOnExistingAndMissingFiles)
{
	// One row per mode: whether an existing file opens, whether a missing one opens (and so gets
	// created), whether the existing content survives, and whether a one-byte read and write
	// succeed.
	const struct
	{
		int mode;
		bool opensExisting;
		bool opensMissing;
		bool keepsContent;  // of an existing file
		bool canRead;
		bool canWrite;
	} cases[] = {
		{OPEN_READ, true, false, true, true, false},
		{OPEN_WRITE_NEW, true, true, false, false, true},
		{OPEN_APPEND, true, false, true, true, true},
		{OPEN_READ_WRITE, true, false, true, true, true},
		{OPEN_READ_WRITE_NEW, false, true, true, true, true},
		{OPEN_READ_WRITE_ALWAYS, true, true, true, true, true},
		{OPEN_READ_SHARED_WRITE, true, false, true, true, false},
		{OPEN_READ_SEQUENTIAL, true, false, true, true, false},
		{OPEN_READ_SEQUENTIAL_BACKUP_SEMANTICS, true, false, true, true, false},
		{OPEN_READ_WRITE_SEQUENTIAL, true, false, true, true, true},
		{OPEN_READ_WRITE_PLAIN, true, false, true, true, true},
	};
	for (const auto& c : cases)
	{
		SCOPED_TRACE("mode " + std::to_string(c.mode));
		// The mode number in each name keeps every row on files of its own, so a mode that
		// replaces or creates a file cannot change another row's result.
		const std::string existing = folder_.File("existing" + std::to_string(c.mode));
		const std::string missing = folder_.File("missing" + std::to_string(c.mode));
		// "content" is 7 bytes: the size expected below when the mode keeps the content, and 0
		// when it does not (OPEN_WRITE_NEW).
		WriteFileText(existing, "content");

		FilePtr file = Open(existing, c.mode);
		EXPECT_EQ(c.opensExisting, file != nullptr);
		if (file)
		{
			EXPECT_EQ(existing, file->GetName());
			EXPECT_EQ(Utf8ToWide(existing), file->GetNameWide());
			EXPECT_EQ(c.keepsContent ? 7 : 0, file->Size());
			char byte;
			// The read check is left out for OPEN_APPEND; its canRead entry is not tested here.
			if (c.mode != OPEN_APPEND)
			{
				EXPECT_EQ(c.canRead ? 1u : 0u, file->Read(&byte, 1));
			}
			// After a one-byte read, the position is 1, so a mode that keeps the content writes
			// the "!" over the second byte.
			EXPECT_EQ(c.canWrite ? 1u : 0u, file->Write("!", 1));
		}
		// Released before the next checks, so nothing stays open on the existing file.
		file.reset();
		// A mode that refuses an existing file (OPEN_READ_WRITE_NEW) must leave its content as it
		// was.
		if (!c.opensExisting)
		{
			EXPECT_EQ("content", ReadFileText(existing));
		}

		FilePtr created = Open(missing, c.mode);
		EXPECT_EQ(c.opensMissing, created != nullptr);
		// Ties the result to the disk: a successful open of a missing name creates the file, and a
		// refused one leaves no file behind.
		EXPECT_EQ(c.opensMissing, access(missing.c_str(), F_OK) == 0);
	}
}

TEST_F(FileTest, ModesOutsideTheTableFail)
{
	// -1 and 11 must be refused, and the check on "new" shows that a refused mode creates no file
	// either.
	const std::string path = folder_.File("f");
	WriteFileText(path, "x");
	EXPECT_EQ(nullptr, Open(path, -1));
	EXPECT_EQ(nullptr, Open(path, 11));
	EXPECT_EQ(nullptr, Open(folder_.File("new"), 11));
	EXPECT_NE(0, access(folder_.File("new").c_str(), F_OK));
}

TEST_F(FileTest, OnlyBackupSemanticsOpensADirectory)
{
	// Of the read modes, only the backup-semantics one returns a handle for a directory.
	EXPECT_EQ(nullptr, Open(folder_.path(), OPEN_READ));
	EXPECT_EQ(nullptr, Open(folder_.path(), OPEN_READ_SEQUENTIAL));
	EXPECT_NE(nullptr, Open(folder_.path(), OPEN_READ_SEQUENTIAL_BACKUP_SEMANTICS));
}

TEST_F(FileTest, AppendWritesBehindTheContent)
{
	const std::string path = folder_.File("log");
	WriteFileText(path, "first;");
	FilePtr file = Open(path, OPEN_APPEND);
	ASSERT_NE(nullptr, file);
	EXPECT_EQ(7u, file->Write(std::string("second;")));
	file.reset();
	EXPECT_EQ("first;second;", ReadFileText(path));
}

TEST_F(FileTest, WriteNewReplacesTheFileInsteadOfEmptyingIt)
{
	// The old file is deleted and a new one made: its other names, and whoever
	// holds it open, keep the old content; a link at the name is not followed.
	const std::string path = folder_.File("replaced");
	const std::string otherName = folder_.File("other name");
	WriteFileText(path, "content");
	// A hard link gives the same file a second name, and the reader below holds it open, so a
	// truncation in place would show in both.
	ASSERT_EQ(0, link(path.c_str(), otherName.c_str()));
	FilePtr reader = Open(path, OPEN_READ);
	ASSERT_NE(nullptr, reader);

	FilePtr file = Open(path, OPEN_WRITE_NEW);
	ASSERT_NE(nullptr, file);
	EXPECT_EQ(0, file->Size());
	EXPECT_EQ(3u, file->Write(std::string("new")));
	file.reset();
	EXPECT_EQ("new", ReadFileText(path));
	EXPECT_EQ("content", ReadFileText(otherName));
	// The open reader still sees the old bytes, so the old file was not emptied.
	EXPECT_EQ("content", reader->Read(100));

	const std::string linkName = folder_.File("link");
	// The symbolic link points at the other name; OPEN_WRITE_NEW on the link must replace the link
	// and leave the file it points to intact.
	ASSERT_EQ(0, symlink(otherName.c_str(), linkName.c_str()));
	ASSERT_NE(nullptr, Open(linkName, OPEN_WRITE_NEW));
	EXPECT_EQ("content", ReadFileText(otherName));
}

TEST_F(FileTest, ReadWriteSeekAndSize)
{
	const std::string path = folder_.File("data");
	FilePtr file = Open(path, OPEN_READ_WRITE_NEW);
	ASSERT_NE(nullptr, file);
	EXPECT_EQ(10u, file->Write(std::string("0123456789")));
	EXPECT_EQ(10, file->Size());
	// Trace: 10 bytes written; Seek(3) and Read(4) give "3456" and leave the position at 7; a read
	// of up to 8 bytes then returns only the 3 left, "789".
	EXPECT_TRUE(file->Seek(3));
	EXPECT_EQ("3456", file->Read(4));
	char buffer[8];
	EXPECT_EQ(3u, file->Read(buffer, 8));
	EXPECT_EQ("789", std::string(buffer, 3));
	// At the end: nothing, in both forms.
	EXPECT_EQ(0u, file->Read(buffer, 8));
	EXPECT_EQ("", file->Read(8));
	EXPECT_TRUE(file->Seek(0));
	EXPECT_EQ(std::string("0123456789"), file->Read(1u << 30));  // a huge n costs no huge buffer
	EXPECT_TRUE(file->Flush());
	// A negative position is refused.
	EXPECT_FALSE(file->Seek(-1));
}

TEST_F(FileTest, TheUtf8AndWideFormsOpenTheSameFile)
{
	// The name holds two-byte UTF-8 characters, so the wide form differs from the narrow one in
	// length, yet both open the same file.
	const std::string path = folder_.File("gr\xc3\xbc\xc3\x9f" "e");
	WriteFileText(path, "hi");
	FilePtr narrow = Open(path, OPEN_READ);
	ASSERT_NE(nullptr, narrow);
	FilePtr wide(server_.OpenFile(Utf8ToWide(path), OPEN_READ));
	ASSERT_NE(nullptr, wide);
	// Even when opened by its wide name, the file reports its name in UTF-8.
	EXPECT_EQ(path, wide->GetName());
	EXPECT_EQ("hi", wide->Read(2));
}

TEST_F(FileTest, ANameThatDoesNotConvertWholeReachesNoOtherFile)
{
	// Converting such a name stops at the bad unit; what is left names another file.
	const std::string kept = folder_.File("kept");
	WriteFileText(kept, "content");
	// 0xD800 is a high surrogate with no low surrogate after it. A conversion that stopped there
	// would leave exactly the name "kept", and OPEN_WRITE_NEW would then replace that file.
	const std::u16string loneSurrogate = Utf8ToWide(kept) + char16_t(0xD800) + u".bak";
	// The byte 0xff never occurs in valid UTF-8; cut off there, the name would also reduce to
	// "kept".
	const std::string badUtf8 = kept + "\xff.bak";
	for (int mode : {OPEN_WRITE_NEW, OPEN_READ, OPEN_READ_WRITE_ALWAYS})
	{
		SCOPED_TRACE(mode);
		EXPECT_EQ(nullptr, FilePtr(server_.OpenFile(loneSurrogate, mode)));
		EXPECT_EQ(nullptr, Open(badUtf8, mode));
	}
	// Removal by such a name must fail too, and "kept" must still hold its content afterwards.
	EXPECT_FALSE(server_.RemoveFile(loneSurrogate));
	EXPECT_EQ("content", ReadFileText(kept));

	// A temp dir ending in a lone low surrogate must not fall back to the folder in front of it.
	server_.SetTempDir(Utf8ToWide(folder_.path()) + char16_t(0xDC00));
	EXPECT_EQ(nullptr, FilePtr(server_.OpenTempFile()));
}

TEST_F(FileTest, SharedReadSeesWhatAnotherProcessKeepsWriting)
{
	const std::string path = folder_.File("growing");
	// toChild carries "go on" bytes to the writer and fromChild carries its "done" bytes, so each
	// read below happens only after a known write.
	int toChild[2];
	int fromChild[2];
	ASSERT_EQ(0, pipe(toChild));
	ASSERT_EQ(0, pipe(fromChild));
	pid_t child = fork();
	ASSERT_GE(child, 0);
	// The child writes "first", reports, waits, writes "second", reports, and waits again. _exit
	// skips the exit handlers and destructors it copied from the test process.
	if (child == 0)
	{
		// The writer: holds the file open for writing across both halves.
		int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		char go;
		bool ok = fd >= 0 && write(fd, "first", 5) == 5 && write(fromChild[1], "1", 1) == 1 &&
			read(toChild[0], &go, 1) == 1 && write(fd, "second", 6) == 6 && write(fromChild[1], "2", 1) == 1 &&
			read(toChild[0], &go, 1) == 1;
		_exit(ok ? 0 : 1);
	}
	char step;
	ASSERT_EQ(1, read(fromChild[0], &step, 1));
	// Opened while the writer still holds the file, after the first write only.
	FilePtr file = Open(path, OPEN_READ_SHARED_WRITE);
	ASSERT_NE(nullptr, file);
	EXPECT_EQ("first", file->Read(100));
	ASSERT_EQ(1, write(toChild[1], "g", 1));
	ASSERT_EQ(1, read(fromChild[0], &step, 1));
	// The second read goes on from where the first stopped, so it sees only the bytes written
	// since.
	EXPECT_EQ("second", file->Read(100));
	// This last byte lets the child's final read return, so it exits with 0 only if every step
	// succeeded.
	ASSERT_EQ(1, write(toChild[1], "g", 1));
	int status = 0;
	ASSERT_EQ(child, waitpid(child, &status, 0));
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
		close(fd);
}

TEST_F(FileTest, ZeroRangeLeavesAHoleThatReadsAsZeros)
{
	const std::string path = folder_.File("sparse");
	// 1 MiB of 'a'. The zeroed range is [4096, 528384), which leaves 4096 bytes of 'a' before it
	// and 520192 after.
	const int64_t kSize = 1 << 20;
	FilePtr file = Open(path, OPEN_READ_WRITE_NEW);
	ASSERT_NE(nullptr, file);
	ASSERT_EQ(static_cast<unsigned>(kSize), file->Write(std::string(kSize, 'a')));
	ASSERT_TRUE(file->Flush());
	struct stat before;
	ASSERT_EQ(0, stat(path.c_str(), &before));

	// The position is set to 10 first, to show that ZeroRange does not move it: the read below
	// still gets "aa" from offset 10.
	ASSERT_TRUE(file->Seek(10));
	EXPECT_TRUE(file->ZeroRange(4096, 512 * 1024));
	EXPECT_TRUE(file->ZeroRange(4096, 512 * 1024));  // a second call only zeroes again
	// A zero-length range succeeds and changes nothing.
	EXPECT_TRUE(file->ZeroRange(0, 0));
	EXPECT_EQ(kSize, file->Size());
	// The position stays where it was.
	EXPECT_EQ("aa", file->Read(2));

	ASSERT_TRUE(file->Seek(0));
	std::string content = file->Read(static_cast<unsigned>(kSize));
	ASSERT_EQ(static_cast<size_t>(kSize), content.size());
	EXPECT_EQ(std::string(4096, 'a'), content.substr(0, 4096));
	EXPECT_EQ(std::string(512 * 1024, '\0'), content.substr(4096, 512 * 1024));
	EXPECT_EQ(std::string(kSize - 4096 - 512 * 1024, 'a'), content.substr(4096 + 512 * 1024));

	struct stat after;
	ASSERT_EQ(0, stat(path.c_str(), &after));
	int fd = open(path.c_str(), O_RDONLY);
	// SEEK_HOLE from offset 0 gives the start of the first hole, or the file's end if there is
	// none.
	off_t hole = lseek(fd, 0, SEEK_HOLE);
	close(fd);
	// Either the blocks are gone or the system reports the hole (file systems
	// that refuse punching get zeros written instead, checked above).
	if (after.st_blocks < before.st_blocks)
	{
		// If blocks were freed, the first hole must start no later than the end of the zeroed
		// range, 528384.
		EXPECT_LE(hole, 4096 + 512 * 1024);
	}
	else
	{
		GTEST_LOG_(INFO) << "file system did not punch a hole; zeros were written";
	}
	// A negative offset is refused.
	EXPECT_FALSE(file->ZeroRange(-1, 10));
}

TEST_F(FileTest, WrappedHandlesAndFailedFiles)
{
	// The invalid handle value gives no object at all.
	EXPECT_EQ(nullptr, server_.WrapFileHandle(INVALID_FILE_HANDLE));
	const std::string path = folder_.File("wrapped");
	WriteFileText(path, "wrapped bytes");
	int fd = open(path.c_str(), O_RDONLY);
	ASSERT_GE(fd, 0);
	FilePtr wrapped(server_.WrapFileHandle(fd));
	ASSERT_NE(nullptr, wrapped);
	// A wrapped descriptor has no name to report, in either form.
	EXPECT_EQ("", wrapped->GetName());
	EXPECT_EQ(u"", wrapped->GetNameWide());
	EXPECT_EQ("wrapped", wrapped->Read(7));
	wrapped.reset();
	// F_GETFD on a closed descriptor returns -1, which shows the release closed the fd the test
	// handed over.
	EXPECT_EQ(-1, fcntl(fd, F_GETFD));  // released: the descriptor is closed

	// An object whose open failed answers by counts and false, never crashes.
	File failed;
	EXPECT_FALSE(failed.Open(Utf8ToWide(folder_.File("absent")), OPEN_READ));
	char buffer[4];
	EXPECT_EQ(0u, failed.Read(buffer, 4));
	EXPECT_EQ("", failed.Read(4));
	EXPECT_EQ(0u, failed.Write("x", 1));
	EXPECT_FALSE(failed.Seek(0));
	EXPECT_EQ(-1, failed.Size());
	EXPECT_FALSE(failed.ZeroRange(0, 1));
	EXPECT_FALSE(failed.Flush());
	EXPECT_EQ(folder_.File("absent"), failed.GetName());
}

TEST_F(FileTest, RemoveFileInBothForms)
{
	const std::string a = folder_.File("a");
	const std::string b = folder_.File("b");
	WriteFileText(a, "1");
	WriteFileText(b, "2");
	EXPECT_TRUE(server_.RemoveFile(Utf8ToWide(a)));
	EXPECT_TRUE(server_.RemoveFile(b));
	EXPECT_NE(0, access(a.c_str(), F_OK));
	EXPECT_NE(0, access(b.c_str(), F_OK));
	// The second removal of each file fails, in both forms, because it is already gone.
	EXPECT_FALSE(server_.RemoveFile(a));
	EXPECT_FALSE(server_.RemoveFile(Utf8ToWide(b)));
}

// ---- Temporary files -----------------------------------------------------------

// "zqm" + 16 hex digits + "-" + counter in hex without leading zeros + ".tmp".
bool ParseTempName(const std::string& fileName, std::string* tag, unsigned long long* counter)
{
	// The shortest valid name is 25 characters: a one-digit counter.
	if (fileName.compare(0, 3, "zqm") != 0 || fileName.size() < 3 + 16 + 1 + 1 + 4)
		return false;
	*tag = fileName.substr(3, 16);
	// Index 19 is the dash right after "zqm" and the 16 tag digits; only lowercase hex is
	// accepted.
	if (tag->find_first_not_of("0123456789abcdef") != std::string::npos || fileName[19] != '-')
		return false;
	if (fileName.compare(fileName.size() - 4, 4, ".tmp") != 0)
		return false;
	// The counter lies between index 20 and the 4-character suffix. Example:
	// "zqm0123456789abcdef-2f.tmp" has 26 characters, so this gives "2f", which is 47.
	std::string hex = fileName.substr(20, fileName.size() - 24);
	// A leading zero is refused, so "-01.tmp" does not parse, and a counter of 0 never does
	// either.
	if (hex.empty() || hex[0] == '0' || hex.find_first_not_of("0123456789abcdef") != std::string::npos)
		return false;
	*counter = std::stoull(hex, nullptr, 16);
	return true;
}

// Points TMPDIR at the test folder, so the system temp folder is folder_, and restores the old
// value after the test. server_ already exists when SetUp runs, so these tests expect TMPDIR to be
// read when a file is made.
class TempFileTest : public FileTest
{
protected:
	void SetUp() override
	{
		const char* old = getenv("TMPDIR");
		hadTmpDir_ = old != nullptr;
		if (old != nullptr)
			oldTmpDir_ = old;
		setenv("TMPDIR", folder_.path().c_str(), 1);
	}
	void TearDown() override
	{
		if (hadTmpDir_)
			setenv("TMPDIR", oldTmpDir_.c_str(), 1);
		else
			unsetenv("TMPDIR");
	}

	bool hadTmpDir_ = false;
	std::string oldTmpDir_;
};

TEST_F(TempFileTest, NamesDifferOnlyInTheCounter)
{
	FilePtr first(server_.OpenTempFile());
	// OpenTempFile and OpenScratchFile draw on one counter and one tag, so the second name's
	// counter is the first's plus one.
	FilePtr second(server_.OpenScratchFile());
	ASSERT_NE(nullptr, first);
	ASSERT_NE(nullptr, second);
	const std::string dir = folder_.path() + "/";
	ASSERT_EQ(0u, first->GetName().find(dir));
	std::string tag1, tag2;
	unsigned long long counter1 = 0, counter2 = 0;
	ASSERT_TRUE(ParseTempName(first->GetName().substr(dir.size()), &tag1, &counter1)) << first->GetName();
	ASSERT_TRUE(ParseTempName(second->GetName().substr(dir.size()), &tag2, &counter2)) << second->GetName();
	EXPECT_EQ(tag1, tag2);
	EXPECT_EQ(WideToUtf8(server_.tempFiles().Tag()), tag1);
	EXPECT_EQ(counter1 + 1, counter2);

	// A new file for reading and writing, private to its user, left on disk.
	EXPECT_EQ(4u, first->Write(std::string("temp")));
	EXPECT_TRUE(first->Seek(0));
	EXPECT_EQ("temp", first->Read(4));
	struct stat st;
	ASSERT_EQ(0, stat(first->GetName().c_str(), &st));
	// Mode 0600: only the owner may read or write.
	EXPECT_EQ(0600u, st.st_mode & 0777);
	std::string name = first->GetName();
	first.reset();
	// Releasing the handle leaves the file on disk with its content.
	EXPECT_EQ("temp", ReadFileText(name));
}

TEST_F(TempFileTest, TheServersTempDirIsUsedWhenSet)
{
	const std::string own = folder_.File("own");
	ASSERT_EQ(0, mkdir(own.c_str(), 0700));
	// A directory set on the server takes precedence over TMPDIR.
	server_.SetTempDir(Utf8ToWide(own));
	FilePtr file(server_.OpenTempFile());
	ASSERT_NE(nullptr, file);
	EXPECT_EQ(0u, file->GetName().find(own + "/zqm"));
}

TEST_F(TempFileTest, AMissingDirectoryIsCreatedOnceAndTheNextCounterUsed)
{
	CaptureLog(server_);
	const std::string missing = folder_.File("later");
	File file;
	// With retry on, the first attempt fails, a warning is logged, the directory is made, and the
	// next counter is used. So if the file ends in "-5.tmp", the warning names "-4.tmp".
	ASSERT_TRUE(server_.tempFiles().Create(file, Utf8ToWide(missing), true));
	std::string tag;
	unsigned long long counter = 0;
	ASSERT_TRUE(ParseTempName(file.GetName().substr(missing.size() + 1), &tag, &counter)) << file.GetName();

	std::vector<LogLine> lines = LoggedLines(server_);
	ASSERT_EQ(1u, lines.size());
	EXPECT_EQ(LL_WARNING, lines[0].level);
	const std::string firstName = missing + "/zqm" + tag + "-" + [&] {
		char hex[32];
		snprintf(hex, sizeof(hex), "%llx", counter - 1);
		return std::string(hex);
	}() + ".tmp";
	EXPECT_EQ("Creating temporary file at \"" + firstName + "\" failed: No such file or directory. Creating directory \"" +
			missing + "\"...",
		lines[0].message);

	// Without retry a failure logs nothing.
	File again;
	// Without retry, the missing directory is not created and the open fails.
	EXPECT_FALSE(server_.tempFiles().Create(again, Utf8ToWide(folder_.File("absent/deeper")), false));
	EXPECT_FALSE(again.IsOpen());
	EXPECT_EQ(1u, LoggedLines(server_).size());
}

// The system's folder is not the host's to create: one warning and the error,
// both with the system's reason.
TEST_F(TempFileTest, AnUnusableSystemTempDirGivesAWarningAndAnErrorWithTheReason)
{
	CaptureLog(server_);
	const std::string absent = folder_.File("no/such/dir");
	setenv("TMPDIR", absent.c_str(), 1);
	EXPECT_EQ(nullptr, server_.OpenTempFile());
	std::vector<LogLine> lines = LoggedLines(server_);
	ASSERT_EQ(2u, lines.size());
	EXPECT_EQ(LL_WARNING, lines[0].level);
	EXPECT_EQ(0u, lines[0].message.find("Creating temporary file at \"" + absent + "/zqm"));
	EXPECT_NE(std::string::npos, lines[0].message.find(".tmp\" failed: No such file or directory."));
	EXPECT_EQ(std::string::npos, lines[0].message.find("Creating directory"));
	EXPECT_EQ(LL_ERROR, lines[1].level);
	EXPECT_EQ(0u, lines[1].message.find("Error creating temporary file at \"" + absent + "/zqm"));
	EXPECT_NE(std::string::npos, lines[1].message.find(".tmp\": No such file or directory"));
}

// A directory that cannot be made says why too.
TEST_F(TempFileTest, ADirectoryThatCannotBeMadeNamesTheReason)
{
	CaptureLog(server_);
	const std::string deeper = folder_.File("absent/deeper");
	server_.SetTempDir(Utf8ToWide(deeper));
	EXPECT_EQ(nullptr, server_.OpenTempFile());
	std::vector<LogLine> lines = LoggedLines(server_);
	ASSERT_EQ(3u, lines.size());
	// The parent "absent" is missing too, so the directory cannot be made. The first line is the
	// failed file, the second this warning, and the third the error.
	EXPECT_EQ((LogLine{LL_WARNING, "Creating directory \"" + deeper + "\" failed: No such file or directory."}), lines[1]);
	EXPECT_NE(std::string::npos, lines[2].message.find(".tmp\": No such file or directory"));
}

// The counter's next value in this process, read off a name made now.
unsigned long long CurrentCounter(Quenlix& server, const std::string& dir, std::string* tag)
{
	// The probe uses a counter, which is returned, and its file is deleted. The next name then
	// gets that counter plus one. A result of 0 signals failure, since 0 never parses.
	FilePtr probe(server.OpenTempFile());
	unsigned long long counter = 0;
	if (probe == nullptr || !ParseTempName(probe->GetName().substr(dir.size()), tag, &counter))
		return 0;
	const std::string name = probe->GetName();
	probe.reset();
	unlink(name.c_str());
	return counter;
}

// Lowercase hex without leading zeros, matching ParseTempName. For example, 0x2f gives
// "zqm<tag>-2f.tmp".
std::string TempName(const std::string& tag, unsigned long long counter)
{
	char hex[32];
	snprintf(hex, sizeof(hex), "%llx", counter);
	return "zqm" + tag + "-" + hex + ".tmp";
}

// The tag is 4 bytes of the time (little-endian) and 4 random bytes: nothing
// a local user reads from /proc tells the next name.
TEST_F(TempFileTest, TheTagIsTheTimeAndRandomBytes)
{
	const char random[4] = {'\x01', '\x02', '\xfe', '\xff'};
	// The four bytes of 0x12345678 come first, lowest byte first, as "78563412", followed by the
	// four given bytes in hex.
	EXPECT_EQ("78563412" "0102feff", TempFileTagOf(0x12345678u, random));

	const std::string tag = WideToUtf8(server_.tempFiles().Tag());
	ASSERT_EQ(16u, tag.size());
	// Swaps the first four byte pairs back to get the seconds, which must lie within the last day.
	const uint32_t seconds = static_cast<uint32_t>(std::stoul(tag.substr(6, 2) + tag.substr(4, 2) +
		tag.substr(2, 2) + tag.substr(0, 2), nullptr, 16));
	const uint32_t now = static_cast<uint32_t>(server_.NowSeconds());
	EXPECT_LE(seconds, now);
	EXPECT_LT(now - seconds, 24u * 3600u) << tag;
	char pid[16];
	snprintf(pid, sizeof(pid), "%08x", static_cast<unsigned>(getpid()));
	// The process id, as 8 hex digits, must not appear in the tag.
	EXPECT_EQ(std::string::npos, tag.find(pid)) << tag;

	// Made within one second, fresh tags differ all the same.
	std::set<std::string> fresh;
	for (int i = 0; i < 8; ++i)
		fresh.insert(NewTempFileTag(server_.random()).substr(8));
	EXPECT_GE(fresh.size(), 7u);
}

// Another local user who made the next names first only moves the counter on.
TEST_F(TempFileTest, NamesTakenAheadOfTheCounterArePassedOver)
{
	CaptureLog(server_);
	const std::string dir = folder_.path() + "/";
	std::string tag;
	const unsigned long long counter = CurrentCounter(server_, dir, &tag);
	ASSERT_NE(0u, counter);
	// The 64 names after the probe's counter are taken in advance. The next file must get
	// counter+65, log nothing, and leave each taken file's content as it was.
	for (unsigned long long n = counter + 1; n <= counter + 64; ++n)
		WriteFileText(dir + TempName(tag, n), "taken");

	FilePtr file(server_.OpenTempFile());
	ASSERT_NE(nullptr, file);
	EXPECT_EQ(dir + TempName(tag, counter + 65), file->GetName());
	EXPECT_TRUE(LoggedLines(server_).empty());
	for (unsigned long long n = counter + 1; n <= counter + 64; ++n)
		EXPECT_EQ("taken", ReadFileText(dir + TempName(tag, n)));
	EXPECT_EQ(4u, file->Write(std::string("mine")));
}

// Making temporary files in the system's temporary folder, the process holds
// the lock of its own lock file there, which tells a later sweep that it still
// runs. A folder a plug-in set is not swept and gets none.
TEST_F(TempFileTest, TheProcessHoldsTheLockOfItsLockFileInTheSweptFolder)
{
	const std::string own = folder_.File("own");
	ASSERT_EQ(0, mkdir(own.c_str(), 0700));
	FilePtr inSystem(server_.OpenTempFile());
	File inOwn;
	ASSERT_NE(nullptr, inSystem);
	ASSERT_TRUE(server_.tempFiles().Create(inOwn, Utf8ToWide(own), false));
	// One lock file per tag, next to the temporary files in the system folder.
	const std::string lockName = "zqm" + WideToUtf8(server_.tempFiles().Tag()) + ".lock";
	struct stat st;
	ASSERT_EQ(0, stat((folder_.path() + "/" + lockName).c_str(), &st));
	EXPECT_EQ(0600u, st.st_mode & 0777);
	// -1 shows the lock cannot be taken, because this process holds it.
	EXPECT_EQ(-1, platform::TakeFreeLockFile(folder_.path() + "/" + lockName));
	EXPECT_NE(0, access((own + "/" + lockName).c_str(), F_OK));
}

// The sweep goes by the owner's lock: files whose lock file is free go with
// it; a held lock, a missing lock file, the own files and other names stay.
TEST_F(TempFileTest, TheSweepRemovesOnlyFilesWhoseOwnersLockIsFree)
{
	const std::string dir = folder_.path() + "/";
	const std::string own = WideToUtf8(server_.tempFiles().Tag());
	// "gone" has a free lock file, "live" a held one, and "unknown" none at all.
	const std::string gone = "00000000000000a1", live = "00000000000000b2", unknown = "00000000000000c3";
	WriteFileText(dir + "zqm" + gone + ".lock", "");
	const int held = platform::HoldLockFile(dir + "zqm" + live + ".lock");
	ASSERT_GE(held, 0);
	const std::vector<std::string> removed = {TempName(gone, 1), TempName(gone, 0x2f), "zqm" + gone + ".lock"};
	const std::vector<std::string> kept = {TempName(live, 1), TempName(unknown, 3), TempName(own, 0x99),
		"zqm" + live + ".lock", "zqm" + gone + "-01.tmp", "zqm" + gone + ".tmp", "zqm" + gone + "-1.tmp.part",
		"xzqm" + gone + "-1.tmp", "zqm" + gone + ".lock.old"};
	// Lock files are skipped here: gone's was made above, and live's exists and is held.
	for (const std::string& name : removed)
		if (name.find(".lock") == std::string::npos)
			WriteFileText(dir + name, "gone");
	for (const std::string& name : kept)
		if (name != "zqm" + live + ".lock")
			WriteFileText(dir + name, "keep");

	CaptureLog(server_);
	// The count is 2, the temporary files only; gone's lock file is removed as well but not
	// counted.
	EXPECT_EQ(2, server_.tempFiles().RemoveLeftovers(folder_.path()));
	for (const std::string& name : removed)
		EXPECT_NE(0, access((dir + name).c_str(), F_OK)) << name;
	for (const std::string& name : kept)
		EXPECT_EQ(0, access((dir + name).c_str(), F_OK)) << name;
	EXPECT_EQ((std::vector<LogLine>{{LL_INFO,
		"Removed 2 temporary files of processes that no longer run from \"" + dir + "\""}}), LoggedLines(server_));

	// Once its owner ends, the lock is free and the files go.
	platform::CloseFile(held);
	EXPECT_EQ(1, server_.tempFiles().RemoveLeftovers(folder_.path()));
	EXPECT_NE(0, access((dir + TempName(live, 1)).c_str(), F_OK));
	EXPECT_EQ(0, access((dir + TempName(unknown, 3)).c_str(), F_OK));
}

TEST_F(TempFileTest, NamesStayUniqueAcrossThreads)
{
	// 4 threads with 25 files each should make 100 distinct names. An open that fails adds no name
	// and lowers the count.
	const int kThreads = 4, kEach = 25;
	std::vector<std::vector<std::string>> names(kThreads);
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; ++t)
	{
		threads.emplace_back([this, t, &names] {
			for (int i = 0; i < kEach; ++i)
			{
				FilePtr file(server_.OpenTempFile());
				if (file)
					names[t].push_back(file->GetName());
			}
		});
	}
	for (auto& thread : threads)
		thread.join();
	std::set<std::string> unique;
	for (const auto& list : names)
		unique.insert(list.begin(), list.end());
	EXPECT_EQ(static_cast<size_t>(kThreads * kEach), unique.size());
}

}  // namespace

// Each server object names its files with a tag of its own and holds its own
// lock: a sweep keeps another live object's files and removes them once that
// object is gone.
TEST_F(TempFileTest, EachServerObjectHasItsOwnTagAndLock)
{
	FilePtr mine(server_.OpenTempFile());
	ASSERT_NE(nullptr, mine);
	std::string theirName;
	{
		// A second object in the same process gets a different tag and holds its own lock while it
		// lives.
		Quenlix other;
		EXPECT_NE(server_.tempFiles().Tag(), other.tempFiles().Tag());
		FilePtr theirs(other.OpenTempFile());
		ASSERT_NE(nullptr, theirs);
		theirName = theirs->GetName();
		EXPECT_EQ(0u, theirName.find(folder_.path() + "/zqm" + WideToUtf8(other.tempFiles().Tag()) + "-"));
		// While the other object lives, the sweep removes none of its files.
		EXPECT_EQ(0, server_.tempFiles().RemoveLeftovers(folder_.path()));
		EXPECT_EQ(0, access(theirName.c_str(), F_OK));
	}
	// Once the other object is destroyed, its lock is free and its one file is removed, while this
	// object's own file stays.
	EXPECT_EQ(1, server_.tempFiles().RemoveLeftovers(folder_.path()));
	EXPECT_NE(0, access(theirName.c_str(), F_OK));
	EXPECT_EQ(0, access(mine->GetName().c_str(), F_OK));
}
