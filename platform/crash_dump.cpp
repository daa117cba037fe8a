/*
 * Writes a crash dump as plain text using only async-signal-safe calls. PrepareCrashDumps runs
 * first, outside any handler: it copies the folder and version into fixed buffers and warms up the
 * unwinder and local time. After that, CrashDumpPath and WriteCrashDump can run inside a signal
 * handler without allocating. WriteCrashDump reaches the file only through the folder and file
 * checks, builds the header in a stack buffer, then writes it to the descriptor, followed by the
 * backtrace, /proc/self/maps and an end marker. The end marker is written only when every earlier
 * write succeeded, so a dump without it was cut short.
 */
#include "platform/crash_dump.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <ucontext.h>
#include <unistd.h>

#include "platform/append_file.h"
#include "platform/local_time.h"
#include "platform/signal_safe_text.h"

namespace platform
{
	namespace
	{
		// Written by PrepareCrashDumps before guards run; read by the writer.
		char g_folder[4096] = "/tmp/Palvenorix";
		// These are fixed arrays rather than strings, so a signal handler can read them without
		// allocating. The defaults hold until PrepareCrashDumps overwrites them.
		char g_version[64] = "v0";

		typedef SignalSafeText Text;

		// Sends the bytes the text holds so far through WriteAllToDescriptor and returns its
		// result.
		bool WriteText(int fd, const Text& text, int* error_number)
		{
			return WriteAllToDescriptor(fd, text.c_str(), text.length(), error_number);
		}

		// Only the five fatal signals get a name. Any other number prints as the word "signal",
		// with the number itself written beside it by the caller.
		const char* SignalName(int signal_number)
		{
			switch (signal_number)
			{
			case SIGSEGV: return "SIGSEGV";
			case SIGBUS: return "SIGBUS";
			case SIGFPE: return "SIGFPE";
			case SIGILL: return "SIGILL";
			case SIGABRT: return "SIGABRT";
			default: return "signal";
			}
		}

		// context is the ucontext_t the signal handler received; for an exception report it is
		// null and only a note is written. The compiler picks the register layout by architecture.
		void AddRegisters(Text& out, const void* context)
		{
			if (context == nullptr)
			{
				out.Add("(no machine context)\n");
				return;
			}
			const ucontext_t* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
			// On x86-64 the general registers are read from gregs by their REG_ indices, one line
			// each: the name, a space, then the value in hex.
			static const struct { const char* name; int index; } kRegisters[] = {
				{"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP}, {"rax", REG_RAX},
				{"rbx", REG_RBX}, {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI},
				{"rdi", REG_RDI}, {"r8", REG_R8}, {"r9", REG_R9}, {"r10", REG_R10},
				{"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14},
				{"r15", REG_R15}, {"eflags", REG_EFL}, {"err", REG_ERR}, {"trapno", REG_TRAPNO},
			};
			for (const auto& r : kRegisters)
			{
				out.Add(r.name);
				out.Add(" ");
				out.AddHex(static_cast<unsigned long long>(uc->uc_mcontext.gregs[r.index]));
				out.Add("\n");
			}
#elif defined(__aarch64__)
			// On aarch64 this writes x0 through x30 from regs, then sp and pc, which live in their
			// own fields.
			for (int i = 0; i < 31; ++i)
			{
				out.Add("x");
				out.AddDecimal(i);
				out.Add(" ");
				out.AddHex(uc->uc_mcontext.regs[i]);
				out.Add("\n");
			}
			out.Add("sp ");
			out.AddHex(uc->uc_mcontext.sp);
			out.Add("\npc ");
			out.AddHex(uc->uc_mcontext.pc);
			out.Add("\n");
#else
			(void)uc;
			out.Add("(registers not recorded on this architecture)\n");
#endif
		}

		// Opens the dump folder as a descriptor after checking it is fit to hold
		// a root-owned file; -1 when it is not.
		// *error: errno of the failed call, 0 when the folder is not fit.
		int OpenDumpFolder(int* error)
		{
			*error = 0;
			// Mode 0700 applies only when the folder is created here; an existing folder (EEXIST)
			// keeps its mode and is judged by the checks below.
			if (::mkdir(g_folder, 0700) != 0 && errno != EEXIST)
			{
				*error = errno;
				return -1;
			}
			// O_NOFOLLOW refuses a symbolic link as the last component and O_DIRECTORY refuses
			// anything but a directory. The checks then run on this descriptor, so the later
			// openat uses exactly the directory that was checked, even if the path is swapped
			// afterwards.
			int dir = ::open(g_folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
			if (dir < 0)
			{
				// A link in the folder's place is refused, not a failure of the system.
				*error = errno == ELOOP || errno == ENOTDIR ? 0 : errno;
				return -1;
			}
			struct stat st;
			// The folder must be a directory owned by the effective user and not writable by group
			// or others. These refusals leave *error at 0.
			if (::fstat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
				(st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
			{
				::close(dir);
				return -1;
			}
			return dir;
		}

		// Only the last component of path is used, opened relative to the checked folder
		// descriptor, so the directory part of path is never followed again. *refused tells the
		// caller which stage failed.
		int CreateDumpFile(const char* path, DumpResult* refused, int* error)
		{
			// For "/tmp/d/v1-x.dmp" name points just past the last '/' at "v1-x.dmp"; a path
			// without any '/' is used whole.
			const char* name = std::strrchr(path, '/');
			name = name != nullptr ? name + 1 : path;
			int dir = OpenDumpFolder(error);
			if (dir < 0)
			{
				*refused = DumpResult::FolderRefused;
				return -1;
			}
			*refused = DumpResult::FileNotCreated;
			// No O_TRUNC before the checks: a planted hard link must not be emptied.
			int fd = ::openat(dir, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
			::close(dir);
			// ELOOP means the name is a symbolic link, which is a refusal rather than a system
			// error, so error stays 0.
			if (fd < 0)
			{
				*error = errno == ELOOP ? 0 : errno;
				return -1;
			}
			struct stat st;
			// The file is emptied only after it is shown to be a regular file with a single name,
			// owned by us. Any failure here, including ftruncate, leaves *error at 0.
			if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
				st.st_uid != ::geteuid() || ::ftruncate(fd, 0) != 0)
			{
				::close(fd);
				return -1;
			}
			return fd;
		}

		// Copies /proc/self/maps in 4096-byte reads, retrying reads cut short by a signal. When
		// maps cannot be opened, a placeholder line is written so the section is not left empty.
		// Returns false only when a write to fd fails.
		bool CopyMaps(int fd, int* error_number)
		{
			int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
			if (maps < 0)
			{
				const char kNone[] = "(unreadable)\n";
				return WriteAllToDescriptor(fd, kNone, sizeof(kNone) - 1, error_number);
			}
			char buffer[4096];
			bool ok = true;
			for (;;)
			{
				ssize_t n = ::read(maps, buffer, sizeof(buffer));
				if (n < 0 && errno == EINTR)
					continue;
				// 0 is end of file. Any other read error also ends the copy quietly, keeping what
				// was already written.
				if (n <= 0)
					break;
				if (!WriteAllToDescriptor(fd, buffer, static_cast<size_t>(n), error_number))
				{
					ok = false;
					break;
				}
			}
			::close(maps);
			return ok;
		}
	}

	// gettid gives the kernel thread number, the same one CrashDumpPath puts into the dump's name.
	long CurrentThreadNumber()
	{
		return static_cast<long>(::gettid());
	}

	// Copying into the fixed buffers, the first backtrace and the local-time preparation may all
	// allocate, so they happen here rather than in a handler.
	void PrepareCrashDumps(const std::string& folder, const char* version)
	{
		Text f(g_folder, sizeof(g_folder));
		f.Add(folder.c_str());
		Text v(g_version, sizeof(g_version));
		v.Add(version);
		// The first backtrace() loads the unwinder (it allocates); do it now.
		void* frames[4];
		(void)::backtrace(frames, 4);
		PrepareSignalSafeLocalTime();
	}

	// Each time field is zero-padded to its width, so month 3 is written as 03 and the year as
	// four digits. A size of 0 returns at once, since there is no room even for the terminator.
	void CrashDumpPath(char* path, size_t size)
	{
		if (size == 0)
			return;
		LocalTimeParts t = SignalSafeLocalTime();
		Text out(path, size);
		out.Add(g_folder);
		out.Add("/");
		out.Add(g_version);
		out.Add("-");
		out.AddDecimal(t.year, 4);
		out.AddDecimal(t.month, 2);
		out.AddDecimal(t.day, 2);
		out.Add("-");
		out.AddDecimal(t.hour, 2);
		out.AddDecimal(t.minute, 2);
		out.AddDecimal(t.second, 2);
		out.Add("-");
		out.AddDecimal(static_cast<long long>(::getpid()));
		out.Add("-");
		out.AddDecimal(CurrentThreadNumber());
		out.Add(".dmp");
	}

	// When the file cannot be made, *error_number gets what CreateDumpFile recorded (0 for a
	// failed check) and the stage's result is returned. error_number may be null.
	DumpResult WriteCrashDump(const char* path, const CrashReport& report, int* error_number)
	{
		int error = 0;
		DumpResult refused = DumpResult::FileNotCreated;
		int fd = CreateDumpFile(path, &refused, &error);
		if (fd < 0)
		{
			if (error_number != nullptr)
				*error_number = error;
			return refused;
		}

		// The header is built in a 2048-byte stack buffer, so no heap is used inside a handler.
		char buffer[2048];
		Text head(buffer, sizeof(buffer));
		LocalTimeParts t = SignalSafeLocalTime();
		head.Add("Wendro crash dump\nformat: 1\ndump: ");
		head.Add(path);
		head.Add("\nversion: ");
		head.Add(g_version);
		head.Add("\nprocess: ");
		head.AddDecimal(static_cast<long long>(::getpid()));
		head.Add("\nthread: ");
		head.AddDecimal(CurrentThreadNumber());
		head.Add("\ntime: ");
		head.AddDateTime(t);
		// signal_number 0 marks an exception report, which carries a type and text instead of a
		// code and address. Null strings are replaced before they are added.
		if (report.signal_number != 0)
		{
			head.Add("\ncause: signal ");
			head.AddDecimal(report.signal_number);
			head.Add(" (");
			head.Add(SignalName(report.signal_number));
			head.Add(") code ");
			head.AddDecimal(report.signal_code);
			head.Add("\naddress: ");
			head.AddHex(reinterpret_cast<unsigned long long>(report.fault_address));
		}
		else
		{
			head.Add("\ncause: exception ");
			head.Add(report.exception_type != nullptr ? report.exception_type : "(unknown type)");
			head.Add("\nwhat: ");
			head.Add(report.exception_text != nullptr ? report.exception_text : "");
		}
		head.Add("\nregisters:\n");
		AddRegisters(head, report.machine_context);
		head.Add("backtrace:\n");

		// The backtrace and maps follow only when the header was written. backtrace_symbols_fd
		// writes straight to fd and reports no failure of its own.
		bool ok = WriteText(fd, head, &error);
		if (ok)
		{
			// Holds up to 64 frames, which include the frames of the handler and of this writer.
			void* frames[64];
			int count = ::backtrace(frames, 64);
			::backtrace_symbols_fd(frames, count, fd);
			const char kMaps[] = "maps:\n";
			ok = WriteAllToDescriptor(fd, kMaps, sizeof(kMaps) - 1, &error) && CopyMaps(fd, &error);
		}
		if (ok)
		{
			const char kEnd[] = "end of dump\n";
			ok = WriteAllToDescriptor(fd, kEnd, sizeof(kEnd) - 1, &error);
		}
		// close can report a write error that was deferred, so a failing close turns an otherwise
		// good dump into WriteFailed. When an earlier step already failed, its error is kept
		// instead.
		if (::close(fd) != 0 && ok)
		{
			ok = false;
			error = errno;
		}
		if (!ok)
		{
			if (error_number != nullptr)
				*error_number = error;
			return DumpResult::WriteFailed;
		}
		return DumpResult::Written;
	}
}
