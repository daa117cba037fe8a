// One holder at a time of a named thing across the processes of a desktop
// user (the tray program's windows: one settings window, one logs window):
// an flock on "<dir>/<name>.lock", and beside it the socket "<dir>/<name>.sock"
// on which the holder hears a later start asking it to come to the front.
//
// The lock ends with the holder's process, also when it crashes; a socket left
// behind by a dead holder is replaced by the next one. Not thread safe: one
// object per thread.
#pragma once

#include <string>

namespace platform
{
	// The folder of the desktop user's run-time files: $XDG_RUNTIME_DIR when it
	// names a folder; else /run/user/<uid> when that exists, uid being
	// $PKEXEC_UID (a start through pkexec belongs to the user who asked) or
	// the real user id; else the temporary folder (platform/temp_dir.h). With
	// a trailing "/".
	std::string RuntimeDirectory();

	// The desktop user's id as RuntimeDirectory takes it.
	unsigned DesktopUserId();

	class SingleInstance
	{
	public:
		// dir: a folder with a trailing "/" (RuntimeDirectory()); name: a plain
		// file name without "/".
		SingleInstance(const std::string& dir, const std::string& name);
		~SingleInstance();
		SingleInstance(const SingleInstance&) = delete;
		SingleInstance& operator=(const SingleInstance&) = delete;

		// True when this object holds the lock now (also when it already did);
		// false when another process holds it. A lock file that cannot be
		// opened at all counts as held by us: nothing then keeps the user
		// from the window.
		bool Acquire();

		// The holder's part: listens on the socket (replacing one left
		// behind). Files made by the administrator for a desktop user go to
		// that user, so their later starts can reach them. False when the
		// socket could not be made; the lock is held all the same.
		bool Listen();
		// True when at least one later start has asked since the last call;
		// takes all of their requests. Never waits.
		bool TakeRaiseRequests();

		// A later start's part: asks the holder to come to the front. False
		// when no holder listens (it may still be starting).
		bool AskHolderToRaise() const;

	private:
		std::string lockPath_;
		std::string socketPath_;
		int lockFd_ = -1;
		int listenFd_ = -1;
		bool held_ = false;
	};
}
