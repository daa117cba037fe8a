// What the first-use setup gathers from the machine, on a made-up machine
// (tests/platform/setup_machine_fixture.h): registry entries, their expansion
// and rewriting for every user, the users, and the NTFS volume letters with
// their process-wide answer caches and standard-error lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/string_util.h"
#include "gui/core/setup_choices.h"
#include "gui/core/setup_defaults.h"
#include "platform/process_paths.h"
#include "tests/support/temp_folder.h"
#include "tests/platform/setup_machine_fixture.h"

namespace
{
	using Entries = std::vector<std::u16string>;

	// Each test gets a fresh made-up machine. The volume answers are cached for the whole process,
	// so they are cleared on both sides of every test; otherwise one test's walk would let the
	// next answer from stale caches.
	class SetupDefaults : public ::testing::Test
	{
	protected:
		void SetUp() override { ForgetVolumeAnswers(); }
		void TearDown() override { ForgetVolumeAnswers(); }

		// Widened to UTF-16 so it can be joined with entries, which are std::u16string.
		std::u16string Home() const { return Utf8ToWide(machine.Home()); }
		// Builds Root + "/home/" + user, where the per-user copies are expected to land; for
		// "alice" that is Root/home/alice.
		std::u16string UserFolder(const char* user) const { return Utf8ToWide(machine.Root() + "/home/") + Utf8ToWide(user); }

		SetupMachine machine;
	};

	// The fixture's value files hold the type on the first line and one string per following line.
	// The expected list shows values read in the order Caches, Outlook, Temp. Each line of a
	// REG_MULTI_SZ becomes an entry, and REG_EXPAND_SZ text is kept unexpanded. The REG_DWORD
	// gives no entry and no standard-error line.
	TEST_F(SetupDefaults, RegistryValuesGiveEntriesInStoredOrder)
	{
		machine.WriteFilesNotToBackup("Caches", "REG_MULTI_SZ\n/var/cache/*\n/home/me/.cache/* /s\n");
		machine.WriteFilesNotToBackup("Outlook", "REG_EXPAND_SZ\n%HOME%/.thunderbird/*.lock\n");
		machine.WriteFilesNotToBackup("Temp", "REG_SZ\n\\tmp\\*\n");
		machine.WriteFilesNotToBackup("Version", "REG_DWORD\n3\n");
		testing::internal::CaptureStderr();
		const Entries entries = ReadFilesNotToBackup();
		EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
		EXPECT_EQ(entries, (Entries{u"/var/cache/*", u"/home/me/.cache/* /s", u"%HOME%/.thunderbird/*.lock", u"\\tmp\\*"}));
	}

	// No value was written, so the key's folder under the machine's registry root is absent. The
	// read gives no entries and names that folder in one line.
	TEST_F(SetupDefaults, MissingRegistryKeyWritesItsLine)
	{
		testing::internal::CaptureStderr();
		EXPECT_TRUE(ReadFilesNotToBackup().empty());
		EXPECT_EQ(testing::internal::GetCapturedStderr(), "No list of files not to back up: cannot open the folder " +
			machine.Root() + "/registry/SYSTEM/CurrentControlSet/Control/BackupRestore/FilesNotToBackup\n");
	}

	// A set variable is replaced, giving /srv/data/tmp. Two 20000-character values joined make the
	// expansion fail, and only that entry is dropped with its own line. An unset name stays
	// literal with no line at all.
	TEST_F(SetupDefaults, FailedExpansionDropsOnlyThatEntry)
	{
		machine.Set("WENDRO_T_BIG", std::string(20000, 'x'));
		machine.Set("WENDRO_T_DIR", "/srv/data");
		testing::internal::CaptureStderr();
		const Entries expanded = ExpandEnvironmentPaths({u"%WENDRO_T_DIR%/tmp", u"%WENDRO_T_BIG%%WENDRO_T_BIG%", u"%NOT_SET_HERE%"});
		EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error expanding %WENDRO_T_BIG%%WENDRO_T_BIG%\n");
		EXPECT_EQ(expanded, (Entries{u"/srv/data/tmp", u"%NOT_SET_HERE%"}));
	}

	TEST_F(SetupDefaults, EntriesAreRewrittenIntoPatterns)
	{
		static const struct {
			const char16_t* entry;
			const char16_t* pattern;
		} cases[] = {
			{u"\\pagefile.sys", u":\\pagefile.sys"},
			{u"\\Temp\\* /s", u":\\Temp\\*"},           // the suffix goes, "*" stays
			{u"C:\\x\\*.tmp", u"C:\\x\\:.tmp"},
			{u"/a/* /s/b/*", u"/a/: /s/b/:"},           // " /s" not at the end
			{u"/a/*.* /s /s", u"/a/:.: /s /s"},          // only the first " /s" counts
			{u" /s", u""},
			{u"/plain", u"/plain"},
		};
		// Each entry goes in alone, so exactly one pattern must come back; the ASSERT stops before
		// out[0] is read from a list of the wrong size.
		for (const auto& c : cases)
		{
			const Entries out = ExpandExcludesForAllUsers({c.entry});
			ASSERT_EQ(out.size(), 1u) << WideToUtf8(c.entry);
			EXPECT_EQ(out[0], c.pattern) << WideToUtf8(c.entry);
		}
	}

	TEST_F(SetupDefaults, ProfileEntriesAreCopiedForUsersWithFolders)
	{
		// "me" is also listed as a normal account: its own folder gives no copy.
		machine.Write("/passwd",
			"caller:x:" + std::to_string(getuid()) + ":100::" + machine.Home() + ":/bin/bash\n"
			"alice:x:1001:100::/x:/bin/bash\n"
			"me:x:1998:100::/y:/bin/bash\n"
			"carol:x:1003:100::/z:/bin/bash\n"
			"bob:x:1002:100::/w:/bin/bash\n");
		const Entries out = ExpandExcludesForAllUsers({Home() + u"/.cache/* /s", u"/var/tmp/*", Home() + u"/*.part", Home()});
		EXPECT_EQ(out, (Entries{
			Home() + u"/.cache/*", u"/var/tmp/:", Home() + u"/:.part", Home(),
			UserFolder("alice") + u"/.cache/*", UserFolder("bob") + u"/.cache/*",
			UserFolder("alice") + u"/:.part", UserFolder("bob") + u"/:.part",
			UserFolder("alice"), UserFolder("bob"),
		}));
	}

	// With the passwd written this way, an entry under the home is returned once, with no copies
	// for others.
	TEST_F(SetupDefaults, NoProfileMeansNoCopies)
	{
		machine.WritePasswd(false);
		const Entries out = ExpandExcludesForAllUsers({Home() + u"/.cache"});
		EXPECT_EQ(out, Entries{Home() + u"/.cache"});
	}

	// The caller appears first, as "me", only when its uid lies in 1000..60000, the range the
	// other accounts sit in. Pointing the passwd variable at a missing file gives an empty list
	// and a line carrying 2, the errno for a missing file.
	TEST_F(SetupDefaults, UsersAndTheirEnumerationError)
	{
		Entries expected = {u"alice", u"bob", u"carol"};
		if (getuid() >= 1000 && getuid() <= 60000)
			expected.insert(expected.begin(), u"me");
		EXPECT_EQ(EnumerateLocalUsers(), expected);

		machine.Set("WENDRO_PASSWD_FILE", machine.Root() + "/missing");
		testing::internal::CaptureStderr();
		EXPECT_TRUE(EnumerateLocalUsers().empty());
		EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error while enumerating users: 2\n");
	}

	// A volume with a drive letter gives that root, one without gives its mount folder, and an
	// unmounted one gives an empty string.
	TEST_F(SetupDefaults, MountPathIsTheDriveRootWhenThereIsOne)
	{
		EXPECT_EQ(VolumeMountPath(u"\\\\?\\Volume{8:1}\\"), u"C:\\");
		EXPECT_EQ(VolumeMountPath(u"\\\\?\\Volume{8:3}\\"), u"/mnt/folder/");
		EXPECT_EQ(VolumeMountPath(u"\\\\?\\Volume{1:1}\\"), u"");
	}

	// E (/media/usb) counts only when USB disks are kept. The caches are cleared between the
	// walks, so both walk afresh; neither writes a line.
	TEST_F(SetupDefaults, NtfsLettersWithAndWithoutUsb)
	{
		testing::internal::CaptureStderr();
		EXPECT_EQ(get_all_volumes_list(false), "C;E;F");
		EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
		ForgetVolumeAnswers();
		testing::internal::CaptureStderr();
		EXPECT_EQ(get_all_volumes_list(true), "C;F");
		EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
	}

	// The first walk fills the caches. /sys is then removed and mountinfo rewritten so /data and
	// /srv both read as ext4. F (/srv) keeps its letter, so its earlier answer came from the
	// cache. /data, left out before, is judged again and now named ext4.
	TEST_F(SetupDefaults, SecondWalkAnswersFromTheCachesAndSaysWhy)
	{
		EXPECT_EQ(get_all_volumes_list(false), "C;E;F");
		// The disks no longer answer: only the caches can tell.
		std::filesystem::remove_all(machine.Root() + "/sys");
		machine.Write("/mountinfo",
			"28 1 8:1 / / rw - ntfs3 /dev/sda1 rw\n"
			"30 28 8:2 / /data rw - ext4 /dev/sda2 rw\n"
			"31 28 8:17 / /media/usb rw - vfat /dev/sdb1 rw\n"
			"34 28 8:4 / /srv rw - ext4 /dev/sda4 rw\n");
		testing::internal::CaptureStderr();
		// E's bus was never asked (USB disks were kept) and cannot be now: kept.
		EXPECT_EQ(get_all_volumes_list(true), "C;E;F");
		EXPECT_EQ(testing::internal::GetCapturedStderr(), "Leaving out the volume at /data: its file system is ext4\n");
	}

	// A first walk writes no lines, but a walk answered from the caches names every left-out root
	// with its reason, in mount order. The USB line goes away once USB disks are kept.
	TEST_F(SetupDefaults, SecondWalkWithUsbSkippedNamesEachSkippedRoot)
	{
		EXPECT_EQ(get_all_volumes_list(true), "C;F");
		testing::internal::CaptureStderr();
		EXPECT_EQ(get_all_volumes_list(true), "C;F");
		EXPECT_EQ(testing::internal::GetCapturedStderr(),
			"Leaving out the volume at /data: its file system is vfat\n"
			"Leaving out the volume at /media/usb: it is on a USB disk\n");
		testing::internal::CaptureStderr();
		EXPECT_EQ(get_all_volumes_list(false), "C;E;F");
		EXPECT_EQ(testing::internal::GetCapturedStderr(), "Leaving out the volume at /data: its file system is vfat\n");
	}

	// D's false answer comes from a missing /sys entry. E's true answer is cached by the walk.
	TEST_F(SetupDefaults, UsbAnswersAreCachedFailuresAreNot)
	{
		// Before the first walk there is no cache.
		EXPECT_TRUE(IsUsbVolume(u"\\\\.\\E:"));
		EXPECT_FALSE(IsUsbVolume(u"\\\\.\\D:"));  // no /sys entry
		get_all_volumes_list(false);
		EXPECT_TRUE(IsUsbVolume(u"\\\\.\\E:"));
		EXPECT_FALSE(IsUsbVolume(u"\\\\.\\D:"));
		// 8:17 is E's device in mountinfo. Once its link is gone, only the cache can still call E
		// a USB volume.
		std::filesystem::remove(machine.Root() + "/sys/dev/block/8:17");
		std::filesystem::create_directories(machine.Root() + "/sys/devices/usb2/2-1/block/sda/sda2");
		// A relative link from D's device number (8:2) to a folder under devices/usb2. D was not
		// cached, so its next answer reads this.
		std::filesystem::create_directory_symlink("../../devices/usb2/2-1/block/sda/sda2", machine.Root() + "/sys/dev/block/8:2");
		EXPECT_TRUE(IsUsbVolume(u"\\\\.\\E:"));  // from the cache
		EXPECT_TRUE(IsUsbVolume(u"\\\\.\\D:"));  // asked again, now answered
	}

	// A Linux desktop's disks: the file systems an installation lives on count
	// as NTFS did, FAT, exFAT, ISO 9660 and squashfs do not, USB as before.
	TEST_F(SetupDefaults, LinuxInstallationVolumesAreCounted)
	{
		// Letters go to counted volumes only, in mount order: C through H map to /, /home, /srv,
		// /mnt/windows and /media/me/STICK. Skipping USB then drops H, and the second walk names
		// each left-out root, lettered or not.
		machine.UseLinuxDisks();
		testing::internal::CaptureStderr();
		EXPECT_EQ(get_all_volumes_list(false), "C;E;F;G;H");
		EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
		EXPECT_EQ(VolumeLettersToFolders("C;E;F;G;H"), (Entries{u"/", u"/home", u"/srv", u"/mnt/windows", u"/media/me/STICK"}));
		testing::internal::CaptureStderr();
		EXPECT_EQ(get_all_volumes_list(true), "C;E;F;G");
		EXPECT_EQ(testing::internal::GetCapturedStderr(),
			"Leaving out the volume at /boot/efi: its file system is vfat\n"
			"Leaving out the volume at /media/me/STICK: it is on a USB disk\n"
			"Leaving out the volume at /snap/core/1: its file system is squashfs\n"
			"Leaving out the volume at /media/cdrom: its file system is iso9660\n"
			"Leaving out the volume at /media/me/CARD: its file system is exfat\n");
	}

	// Each user's folders as their desktop names them, German and English,
	// with and without user-dirs.dirs: documents, pictures, music, videos,
	// desktop, each name once.
	TEST_F(SetupDefaults, UserFoldersAsEachUsersDesktopNamesThem)
	{
		const std::string german =
			"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
			"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n"
			"XDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_VIDEOS_DIR=\"$HOME/Videos\"\n";
		const std::string english =
			"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n"
			"XDG_MUSIC_DIR=\"$HOME/Music\"\nXDG_PICTURES_DIR=\"$HOME/Pictures\"\nXDG_VIDEOS_DIR=\"$HOME/Videos\"\n";
		const Entries englishNames = {u"Documents", u"Pictures", u"Music", u"Videos", u"Desktop"};
		// Same order as the files array in each case.
		static const char* const kUsers[] = {"alice", "bob", "carol"};
		const struct {
			const char* name;
			std::string files[3];  // alice, bob, carol; "" for none
			Entries names;
			std::string errors;
		} cases[] = {
			{"nobody has the file: the English names", {"", "", ""}, englishNames, ""},
			{"everyone English", {english, english, english}, englishNames, ""},
			{"a German user beside users without the file", {"", german, ""},
				{u"Documents", u"Dokumente", u"Pictures", u"Bilder", u"Music", u"Musik", u"Videos", u"Desktop",
					u"Schreibtisch"},
				""},
			{"every user German", {german, german, german}, {u"Dokumente", u"Bilder", u"Musik", u"Videos", u"Schreibtisch"},
				""},
			{"a file naming only some folders, one outside the home, the desktop switched off",
				{"XDG_DOCUMENTS_DIR=\"$HOME/Papiere/Briefe/\"\nXDG_MUSIC_DIR=\"/srv/musik\"\nXDG_DESKTOP_DIR=\"$HOME/\"\n", "",
					""},
				{u"Papiere/Briefe", u"Documents", u"Pictures", u"Music", u"Videos", u"Desktop"},
				"Leaving out the folder /srv/musik of alice: it is not in the user's home folder\n"
				"Leaving out the folder HOME/ of alice: it is the home folder itself\n"},
			{"names no pattern list can hold",
				{"XDG_DOCUMENTS_DIR=\"$HOME/a;b\"\nXDG_PICTURES_DIR=\"$HOME/../alice/Bilder\"\n", "", ""},
				{u"Documents", u"Pictures", u"Music", u"Videos", u"Desktop"},
				"Leaving out the folder HOME/a;b of alice: its name holds a character a pattern list cannot\n"
				"Leaving out the folder HOME/../alice/Bilder of alice: its path is not plain\n"},
		};
		// The caller is listed only when its uid is a normal account's: left out.
		machine.WritePasswd(false);
		// Replaced by "HOME" in the captured lines below, so the expected text does not depend on
		// where the machine's root lies.
		const std::string aliceHome = machine.Root() + "/home/alice";
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.name);
			// Every case rewrites all three files. A file left from the previous case is removed
			// first, so a "" entry really means no file.
			for (size_t u = 0; u < 3; ++u)
			{
				const std::string file = machine.Root() + "/home/" + kUsers[u] + "/.config/user-dirs.dirs";
				std::filesystem::remove(file);
				if (!c.files[u].empty())
					machine.WriteUserDirs(kUsers[u], c.files[u]);
			}
			testing::internal::CaptureStderr();
			// The expected lists are grouped by folder kind: documents, pictures, music, videos,
			// desktop. Within a kind, names follow user order alice, bob, carol, and a repeated
			// name appears once. A user with no file adds the English name; a trailing slash is
			// cut, as with Papiere/Briefe. A ';' is refused because ';' separates pattern lists,
			// and a ".." part is refused too.
			EXPECT_EQ(UserFolderNames(), c.names);
			std::string errors = testing::internal::GetCapturedStderr();
			// Replaces every occurrence; find restarts from the start because each replacement
			// removes the match.
			for (size_t at; (at = errors.find(aliceHome)) != std::string::npos;)
				errors.replace(at, aliceHome.size(), "HOME");
			EXPECT_EQ(errors, c.errors);
		}
	}

	// Even when users cannot be listed, the English names still come back, after the enumeration
	// error line.
	TEST_F(SetupDefaults, NoUsersStillNameTheEnglishFolders)
	{
		machine.Set("WENDRO_PASSWD_FILE", machine.Root() + "/missing");
		testing::internal::CaptureStderr();
		EXPECT_EQ(UserFolderNames(), (Entries{u"Documents", u"Pictures", u"Music", u"Videos", u"Desktop"}));
		EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error while enumerating users: 2\n");
	}

	// A missing mountinfo gives no letters, and so does one holding only /proc.
	TEST_F(SetupDefaults, NoVolumesGiveNoLetters)
	{
		machine.Set("WENDRO_MOUNTINFO", machine.Root() + "/missing");
		EXPECT_EQ(get_all_volumes_list(false), "");
		machine.Write("/mountinfo", "22 28 0:21 / /proc rw - proc proc rw\n");
		machine.Set("WENDRO_MOUNTINFO", machine.Root() + "/mountinfo");
		EXPECT_EQ(get_all_volumes_list(false), "");
	}

	// What each file choice sends, in the backend's pattern syntax for this
	// machine: Linux folders only, in their fixed order (registry entries, none
	// here, would come first).
	TEST_F(SetupDefaults, EachChoiceGivesLinuxPatternsInOrder)
	{
		const std::string folders = machine.Root() + "/folders";
		// The ':' wildcards are the "*" rewritten by the expansion rules.
		const std::string fixed = "/home/:/.cache;/home/:/.local/share/Trash;/tmp;/var/tmp";
		static const struct {
			int fileChoice;
			const char* defaultDirs;  // "" when not sent
			bool system;              // the system and program folders follow the fixed ones
			const char* includes;
		} cases[] = {
			{kFileChoiceAll, "/;/media/usb;/srv", true, ""},
			{kFileChoiceUserFiles, "/home", false, "/home/:/Documents;/home/:/Pictures;/home/:/Music;/home/:/Videos;/home/:/Desktop"},
			{kFileChoiceManual, "", false, ""},
		};
		// The outcome is computed with a temporary folder as the current directory, and the saved
		// one is restored after the loop.
		TempFolder work;
		const std::string saved = platform::CurrentDirectory();
		ASSERT_TRUE(platform::SetCurrentDirectory(work.path()));
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.fileChoice);
			// Cleared for each choice so every outcome walks the volumes afresh.
			ForgetVolumeAnswers();
			testing::internal::CaptureStderr();
			const SetupOutcome outcome = ComputeSetupOutcome(c.fileChoice, kVolumeChoiceSystem, u"");
			// Ends the capture and discards the text, so walk lines do not reach the test log.
			testing::internal::GetCapturedStderr();
			std::string expected;
			// Lines are joined by "\n" with none after the last. default_dirs leads only when
			// sent, and image_letters=C comes from kVolumeChoiceSystem. The "all files" folders /,
			// /media/usb and /srv are those of C, E and F.
			if (*c.defaultDirs != '\0')
				expected += std::string("default_dirs=") + c.defaultDirs + "\n";
			expected += "exclude_files=" + fixed;
			if (c.system)
				expected += ";/proc;/sys;/dev;/run;" + folders + "/usr;" + folders + "/opt";
			expected += "\nimage_letters=C";
			if (*c.includes != '\0')
				expected += std::string("\ninclude_files=") + c.includes;
			EXPECT_EQ(outcome.settingsText, expected);
			// No backslash may reach the settings text or any record value for this machine.
			EXPECT_EQ(outcome.settingsText.find('\\'), std::string::npos);
			for (const auto& [key, value] : outcome.record)
				EXPECT_EQ(value.find(u'\\'), std::u16string::npos) << WideToUtf8(key);
		}
		ASSERT_TRUE(platform::SetCurrentDirectory(saved));
	}

	TEST(VolumeLetters, BecomeTheirMountFolders)
	{
		SetupMachine machine;
		static const struct {
			const char* letters;
			Entries folders;
		} cases[] = {
			{"C;E;F", {u"/", u"/media/usb", u"/srv"}},
			{"D", {u"/data"}},
			{"f;Q;;CC", {u"/srv"}},
			{"", {}},
		};
		// "f" is read as F. Q has no volume, and the empty and two-letter items give nothing, so
		// only /srv is left.
		for (const auto& c : cases)
			EXPECT_EQ(VolumeLettersToFolders(c.letters), c.folders) << c.letters;
	}

	TEST(VolumeLetters, BecomeRoots)
	{
		static const struct {
			const char* letters;
			Entries roots;
		} cases[] = {
			{"C;D", {u"C:\\", u"D:\\"}},
			{"", {}},
			{"E", {u"E:\\"}},
			{"C;;D;", {u"C:\\", u":\\", u"D:\\"}},
			{"\xC4", {u"\uFFC4:\\"}},
		};
		// Each item gets ":\" appended, so an empty item between ';' gives ":\", but a trailing
		// ';' adds nothing. The byte 0xC4 widens as a signed char to U+FFC4.
		for (const auto& c : cases)
			EXPECT_EQ(VolumeLettersToRoots(c.letters), c.roots) << c.letters;
	}
}
