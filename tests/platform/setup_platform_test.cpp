// The platform services under the first-use setup, each pointed at a made-up
// machine (tests/platform/setup_machine_fixture.h) and, where it is safe to
// rely on, at the real one.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "platform/env_expand.h"
#include "platform/local_users.h"
#include "platform/registry.h"
#include "platform/shell_folders.h"
#include "platform/volumes.h"
#include "tests/platform/setup_machine_fixture.h"

namespace
{
	// The key path uses backslashes, while the fixture stores it as nested folders under the
	// registry root; Open is expected to find those folders from this form.
	const char kKey[] = "SYSTEM\\CurrentControlSet\\Control\\BackupRestore\\FilesNotToBackup";

	TEST(Registry, ValuesComeInNameOrderWithTheirTypesAndWindowsLayout)
	{
		SetupMachine machine;
		// Each value file holds its type name on the first line and the data after it. Here the
		// trailing "\r" of "/two" is dropped and the data comes back as the 12 NUL-separated bytes
		// listed in expected.
		machine.WriteFilesNotToBackup("b multi", "REG_MULTI_SZ\n/one\n\n/two\r\n");
		// A REG_SZ loses its final newline and gains a NUL: "/tmp/x y" becomes 9 bytes.
		machine.WriteFilesNotToBackup("a plain", "REG_SZ\n/tmp/x y\n");
		machine.WriteFilesNotToBackup("c expand", "REG_EXPAND_SZ\n%HOME%/x");
		// DWORD data is returned as the raw bytes of the file, newline included, with no number
		// conversion.
		machine.WriteFilesNotToBackup("d number", "REG_DWORD\n7\n");
		// An empty file has no type line, so it reads as kRegNone with empty data.
		machine.WriteFilesNotToBackup("e untyped", "");
		// A folder inside the key is a sub-key; it must not show up among the values.
		machine.Write("/registry/SYSTEM/CurrentControlSet/Control/BackupRestore/FilesNotToBackup/subkey/v", "REG_SZ\nx");

		platform::RegistryKey key;
		ASSERT_TRUE(key.Open(platform::RegistryRoot(), kKey));
		uint32_t count = 0;
		ASSERT_TRUE(key.QueryInfo(&count));
		ASSERT_EQ(count, 5u);  // the sub-key folder is no value

		// The files were written in the order b, a, c, d, e, so this table being sorted shows that
		// enumeration goes by name, not by creation order.
		static const struct {
			const char* name;
			uint32_t type;
			std::string data;
		} expected[] = {
			{"a plain", platform::kRegSz, std::string("/tmp/x y\0", 9)},
			{"b multi", platform::kRegMultiSz, std::string("/one\0\0/two\0\0", 12)},
			{"c expand", platform::kRegExpandSz, std::string("%HOME%/x\0", 9)},
			{"d number", platform::kRegDword, "7\n"},
			{"e untyped", platform::kRegNone, ""},
		};
		for (uint32_t i = 0; i < count; ++i)
		{
			platform::RegistryValue value;
			ASSERT_TRUE(key.EnumValue(i, &value)) << i;
			EXPECT_EQ(value.name, expected[i].name);
			EXPECT_EQ(value.type, expected[i].type) << value.name;
			EXPECT_EQ(value.data, expected[i].data) << value.name;
		}
		platform::RegistryValue past;
		// Index count is one past the last value, so EnumValue must report failure.
		EXPECT_FALSE(key.EnumValue(count, &past));
	}

	TEST(Registry, MissingKeyAndDefaultRoot)
	{
		SetupMachine machine;
		platform::RegistryKey key;
		// The fixture makes the registry root but no key folders, so Open fails, and QueryInfo on
		// the unopened key fails too.
		EXPECT_FALSE(key.Open(platform::RegistryRoot(), kKey));
		uint32_t count = 0;
		EXPECT_FALSE(key.QueryInfo(&count));

		// The fixture saved this variable when it set it, so its destructor restores it after this
		// unset.
		unsetenv("WENDRO_REGISTRY_ROOT");
		EXPECT_EQ(platform::RegistryRoot(), "/etc/wendro/registry");
	}

	TEST(Registry, UnreadableValueFailsItsEnumeration)
	{
		// Root ignores permission bits, so chmod 0 would not block the read.
		if (geteuid() == 0)
			GTEST_SKIP() << "root reads every file";
		SetupMachine machine;
		machine.WriteFilesNotToBackup("locked", "REG_SZ\nx");
		// With mode 0 the folder can still be listed, so Open and QueryInfo succeed; only reading
		// this value's file fails.
		chmod((machine.Root() + "/registry/SYSTEM/CurrentControlSet/Control/BackupRestore/FilesNotToBackup/locked").c_str(), 0);
		platform::RegistryKey key;
		ASSERT_TRUE(key.Open(platform::RegistryRoot(), kKey));
		uint32_t count = 0;
		ASSERT_TRUE(key.QueryInfo(&count));
		platform::RegistryValue value;
		EXPECT_FALSE(key.EnumValue(0, &value));
	}

	TEST(LocalUsers, NormalAccountsInFileOrderAndTheCallersProfile)
	{
		SetupMachine machine;
		std::vector<std::string> names;
		int error = -1;
		ASSERT_TRUE(platform::ListLocalUsers(&names, &error));
		// root (uid 0), daemon (uid 2), svc (nologin shell) and nobody (uid 65534) are left out.
		// carol counts even without a home folder. The order is that of the passwd file.
		std::vector<std::string> expected = {"alice", "bob", "carol"};
		// "me" carries the caller's uid, so it is listed only when that uid lies in the range this
		// test treats as a normal account.
		if (getuid() >= 1000 && getuid() <= 60000)
			expected.insert(expected.begin(), "me");
		EXPECT_EQ(names, expected);
		EXPECT_EQ(platform::CurrentUserProfile(), machine.Home());

		// Without a passwd entry for the caller's uid there is no profile, and the result is an
		// empty string, not an error.
		machine.WritePasswd(false);
		EXPECT_EQ(platform::CurrentUserProfile(), "");
	}

	TEST(LocalUsers, UnreadableDatabaseIsAnError)
	{
		SetupMachine machine;
		machine.Set("WENDRO_PASSWD_FILE", machine.Root() + "/no-such-passwd");
		std::vector<std::string> names;
		int error = 0;
		EXPECT_FALSE(platform::ListLocalUsers(&names, &error));
		// The errno from opening the missing file is passed back, and the outputs are left empty.
		EXPECT_EQ(error, ENOENT);
		EXPECT_TRUE(names.empty());
		EXPECT_EQ(platform::CurrentUserProfile(), "");
	}

	TEST(LocalUsers, AccountsCarryTheirHomes)
	{
		SetupMachine machine;
		std::vector<platform::LocalUser> users;
		int error = -1;
		ASSERT_TRUE(platform::ListLocalUserAccounts(&users, &error));
		// At least 3, because "me" may or may not be counted. carol is last in the file, so she
		// comes back last.
		ASSERT_GE(users.size(), 3u);
		const platform::LocalUser& carol = users.back();
		EXPECT_EQ(carol.name, "carol");
		// The home comes from the passwd field even though the fixture never made carol's folder.
		EXPECT_EQ(carol.home, machine.Root() + "/home/carol");
	}

	// The file as xdg-user-dirs writes it, and what a hand may have made of it.
	TEST(LocalUsers, UserFoldersAsTheDesktopNamesThem)
	{
		SetupMachine machine;
		const std::string home = machine.Root() + "/home/alice";
		std::map<std::string, std::string> folders;
		// alice has no user-dirs file yet, so the read fails.
		EXPECT_FALSE(platform::ReadUserFolders(home, &folders));

		machine.WriteUserDirs("alice",
			"# This file is written by xdg-user-dirs-update\n"
			"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
			"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\r\n"
			"XDG_MUSIC_DIR=\"/srv/music\"\n"
			"XDG_PICTURES_DIR=\"$HOME/Meine \\\"Bilder\\\" \\$X\"\n"
			"XDG_TEMPLATES_DIR=\"$HOME\"\n"
			"XDG_VIDEOS_DIR=relative/Videos\n"
			"XDG_PUBLICSHARE_DIR=\"Öffentlich\"\n"
			"XDG_DOWNLOAD_DIR=\"$HOMEDIR/x\"\n"
			"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente2\"\n");
		ASSERT_TRUE(platform::ReadUserFolders(home, &folders));
		// "$HOME" and "$HOME/" are replaced by the home folder, and a CRLF line still parses. The
		// later DOCUMENTS line replaces the earlier one, and \" and \$ are unescaped. The unquoted
		// VIDEOS value, the relative PUBLICSHARE value and $HOMEDIR are dropped.
		const std::map<std::string, std::string> expected = {
			{"XDG_DESKTOP_DIR", home + "/Schreibtisch"},
			{"XDG_DOCUMENTS_DIR", home + "/Dokumente2"},
			{"XDG_MUSIC_DIR", "/srv/music"},
			{"XDG_PICTURES_DIR", home + "/Meine \"Bilder\" $X"},
			{"XDG_TEMPLATES_DIR", home},
		};
		EXPECT_EQ(folders, expected);

		// Larger than the tool ever writes: not read at all.
		machine.WriteUserDirs("alice", "XDG_DESKTOP_DIR=\"$HOME/D\"\n" + std::string(70 * 1024, '#'));
		// The oversized file is refused whole, and the map that held five entries is emptied on
		// this failure.
		EXPECT_FALSE(platform::ReadUserFolders(home, &folders));
		EXPECT_TRUE(folders.empty());
	}

	TEST(LocalUsers, RealMachineKnowsTheCaller)
	{
		// No fixture here: the real account database is read, and the unset is not restored
		// afterwards.
		unsetenv("WENDRO_PASSWD_FILE");
		std::vector<std::string> names;
		int error = 0;
		EXPECT_TRUE(platform::ListLocalUsers(&names, &error));
		EXPECT_FALSE(platform::CurrentUserProfile().empty());
		EXPECT_TRUE(platform::IsDirectory("/"));
		// /proc/self/exe links to the test binary, not to a folder.
		EXPECT_FALSE(platform::IsDirectory("/proc/self/exe"));
	}

	TEST(EnvExpand, ReferencesAsWindowsExpandsThem)
	{
		setenv("WENDRO_T_A", "alpha", 1);
		setenv("WENDRO_T_U", "\xC3\xBC", 1);  // ü
		setenv("WENDRO_T_EMPTY", "", 1);
		unsetenv("WENDRO_T_NONE");
		// Unset and empty differ: an empty variable expands to nothing, while an unknown or
		// lower-case name is kept with its percent signs. In "%WENDRO_T_NONE%WENDRO_T_A%" the
		// unresolved reference keeps its opening "%", and its closing "%" starts the next
		// reference, which expands. A lone or doubled "%" is copied as it stands.
		static const struct {
			const char* text;
			const char* expanded;
		} cases[] = {
			{"", ""},
			{"plain", "plain"},
			{"%WENDRO_T_A%/x", "alpha/x"},
			{"%WENDRO_T_A%%WENDRO_T_U%", "alpha\xC3\xBC"},
			{"a%WENDRO_T_EMPTY%b", "ab"},
			{"%WENDRO_T_NONE%", "%WENDRO_T_NONE%"},
			{"%WENDRO_T_NONE%WENDRO_T_A%", "%WENDRO_T_NONEalpha"},
			{"50%", "50%"},
			{"%%", "%%"},
			{"%%WENDRO_T_A%", "%%WENDRO_T_A%"},
			{"%wendro_t_a%", "%wendro_t_a%"},
		};
		for (const auto& c : cases)
		{
			// The output is preset, so each case checks that success overwrites it.
			std::string out = "unset";
			ASSERT_TRUE(platform::ExpandEnvironmentReferences(c.text, &out));
			EXPECT_EQ(out, c.expanded);
		}
		unsetenv("WENDRO_T_A");
		unsetenv("WENDRO_T_U");
		unsetenv("WENDRO_T_EMPTY");
	}

	TEST(EnvExpand, TooLongResultFails)
	{
		setenv("WENDRO_T_BIG", std::string(20000, 'x').c_str(), 1);
		std::string out = "kept";
		// 40000 characters exceed the limit. On failure the output keeps its old value.
		EXPECT_FALSE(platform::ExpandEnvironmentReferences("%WENDRO_T_BIG%%WENDRO_T_BIG%", &out));
		EXPECT_EQ(out, "kept");
		EXPECT_TRUE(platform::ExpandEnvironmentReferences("%WENDRO_T_BIG%", &out));
		EXPECT_EQ(out.size(), 20000u);
		// The limit counts UTF-16 units: 16383 two-unit characters and the NUL fit.
		std::string pairs;
		// 16383 characters of 2 units each make 32766 units; with the NUL that is 32767, which
		// fits. One more "x" makes 32768, which fails.
		for (int i = 0; i < 16383; ++i)
			pairs += "\xF0\x9F\x98\x80";  // U+1F600, a surrogate pair
		setenv("WENDRO_T_BIG", pairs.c_str(), 1);
		EXPECT_TRUE(platform::ExpandEnvironmentReferences("%WENDRO_T_BIG%", &out));
		EXPECT_FALSE(platform::ExpandEnvironmentReferences("%WENDRO_T_BIG%x", &out));
		unsetenv("WENDRO_T_BIG");
	}

	TEST(ShellFolders, ProgramFilesFoldersExistOrFail)
	{
		SetupMachine machine;
		std::string path;
		ASSERT_TRUE(platform::ProgramFilesFolder(&path));
		EXPECT_EQ(path, machine.Root() + "/folders/usr");
		ASSERT_TRUE(platform::ProgramFilesFolderX86(&path));
		EXPECT_EQ(path, machine.Root() + "/folders/opt");
		// With the folder gone the X86 lookup fails and leaves path untouched, so each folder must
		// exist, not merely be configured.
		std::filesystem::remove(machine.Root() + "/folders/opt");
		path = "kept";
		EXPECT_FALSE(platform::ProgramFilesFolderX86(&path));
		EXPECT_EQ(path, "kept");

		unsetenv("WENDRO_FOLDERS_ROOT");
		ASSERT_TRUE(platform::ProgramFilesFolder(&path));
		// With no folders-root variable, the program-files folder falls back to /usr.
		EXPECT_EQ(path, "/usr");
	}

	TEST(Volumes, BlockDeviceMountsWithLettersInMountOrder)
	{
		SetupMachine machine;
		std::vector<platform::MountedVolume> volumes;
		int error = 0;
		ASSERT_TRUE(platform::ListMountedVolumes(&volumes, &error));
		static const struct {
			const char* name;
			const char* device;
			const char* fileSystem;
			char letter;
			std::vector<std::string> mountPoints;
		} expected[] = {
			{"\\\\?\\Volume{8:1}\\", "/dev/sda1", "ntfs3", 'C', {"/", "/var/bind"}},
			{"\\\\?\\Volume{8:2}\\", "/dev/sda2", "vfat", 'D', {"/data"}},
			{"\\\\?\\Volume{8:17}\\", "/dev/sdb1", "ntfs", 'E', {"/media/usb"}},
			{"\\\\?\\Volume{8:3}\\", "/dev/sda3", "ntfs3", 0, {"/mnt/folder"}},
			{"\\\\?\\Volume{8:4}\\", "/dev/sda4", "ntfs-3g", 'F', {"/srv"}},
		};
		ASSERT_EQ(volumes.size(), std::size(expected));
		for (size_t i = 0; i < volumes.size(); ++i)
		{
			EXPECT_EQ(volumes[i].name, expected[i].name);
			EXPECT_EQ(volumes[i].device, expected[i].device);
			EXPECT_EQ(volumes[i].fileSystem, expected[i].fileSystem);
			EXPECT_EQ(volumes[i].letter, expected[i].letter) << volumes[i].name;
			EXPECT_EQ(volumes[i].mountPoints, expected[i].mountPoints);
		}
	}

	TEST(Volumes, LetterMapAssignsFirstAndEscapesAreDecoded)
	{
		SetupMachine machine;
		machine.Write("/mountinfo",
			"28 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
			"30 28 8:2 / /mnt/my\\040disk rw - vfat /dev/sda2 rw\n"
			"31 28 8:3 / /mnt/other rw - ntfs /dev/sda3 rw\n"
			"garbage line\n");
		// "c" is accepted as C. Lines without "=" and the garbage mount line are ignored.
		machine.Write("/drive-letters", "/mnt/other=c\n/mnt/my disk=Z\nbad line\n");
		std::vector<platform::MountedVolume> volumes;
		int error = 0;
		ASSERT_TRUE(platform::ListMountedVolumes(&volumes, &error));
		ASSERT_EQ(volumes.size(), 3u);
		// Mapped letters are taken first, so the unmapped root gets the next free letter, D,
		// instead of C.
		EXPECT_EQ(volumes[0].letter, 'D');  // C went to the map
		EXPECT_EQ(volumes[1].letter, 'Z');
		// The mount table's \040 escape is decoded to a space before the letter map is consulted.
		EXPECT_EQ(volumes[1].mountPoints, std::vector<std::string>{"/mnt/my disk"});
		EXPECT_EQ(volumes[2].letter, 'C');
	}

	TEST(Volumes, WindowsShapedQueries)
	{
		SetupMachine machine;
		std::string device;
		int error = 0;
		ASSERT_TRUE(platform::VolumeDeviceOfName("Volume{8:17}", &device, &error));
		EXPECT_EQ(device, "/dev/sdb1");
		EXPECT_FALSE(platform::VolumeDeviceOfName("Volume{9:9}", &device, &error));
		EXPECT_EQ(error, platform::kErrorFileNotFound);

		std::vector<std::string> paths;
		ASSERT_TRUE(platform::VolumePathNames("\\\\?\\Volume{8:1}\\", &paths, &error));
		// A lettered volume lists its letter root in place of "/", then its other mount points
		// with a trailing slash.
		EXPECT_EQ(paths, (std::vector<std::string>{"C:\\", "/var/bind/"}));
		ASSERT_TRUE(platform::VolumePathNames("\\\\?\\Volume{8:3}\\", &paths, &error));
		EXPECT_EQ(paths, std::vector<std::string>{"/mnt/folder/"});

		// ntfs, ntfs3 and ntfs-3g all report "NTFS", and vfat keeps its own name. The drive letter
		// may be lower case, but the root must be exactly a letter, a colon and a backslash. A
		// failed query leaves the name empty.
		static const struct {
			const char* root;
			bool ok;
			const char* name;
		} fileSystems[] = {
			{"C:\\", true, "NTFS"}, {"D:\\", true, "vfat"}, {"e:\\", true, "NTFS"}, {"F:\\", true, "NTFS"},
			{"G:\\", false, ""}, {"C:", false, ""}, {"CC:\\", false, ""},
		};
		for (const auto& c : fileSystems)
		{
			std::string name;
			EXPECT_EQ(platform::VolumeFileSystemName(c.root, &name, &error), c.ok) << c.root;
			EXPECT_EQ(name, c.name) << c.root;
		}

		// The USB answer comes from the device path under /sys/dev/block: sdb1 resolves below a
		// usb1 node. /dev/sda2 has no link there, so its query fails.
		static const struct {
			const char* device;
			bool ok;
			bool usb;
		} buses[] = {
			{"\\\\.\\C:", true, false}, {"\\\\.\\E:", true, true}, {"\\\\.\\F:", true, false},
			{"\\\\.\\D:", false, false},  // no /sys entry: cannot be opened
			{"\\\\.\\G:", false, false}, {"C:", false, false},
		};
		for (const auto& c : buses)
		{
			bool usb = false;
			EXPECT_EQ(platform::VolumeIsOnUsb(c.device, &usb, &error), c.ok) << c.device;
			EXPECT_EQ(usb, c.usb) << c.device;
		}

		platform::MountedVolume volume;
		ASSERT_TRUE(platform::VolumeForLetter('e', &volume));
		EXPECT_EQ(volume.device, "/dev/sdb1");
		EXPECT_FALSE(platform::VolumeForLetter('Q', &volume));
	}

	TEST(Volumes, InstallationFileSystemsAreCounted)
	{
		// Names are matched whole and without regard to case, so "EXT4" counts but "ext" and
		// "ext44" do not.
		for (const char* fs : {"ext2", "ext3", "ext4", "xfs", "btrfs", "f2fs", "jfs", "zfs", "bcachefs", "NTFS", "ntfs",
				 "ntfs3", "ntfs-3g", "fuseblk.ntfs-3g", "EXT4"})
			EXPECT_TRUE(platform::IsInstallationFileSystem(fs)) << fs;
		for (const char* fs : {"vfat", "msdos", "exfat", "iso9660", "udf", "squashfs", "overlay", "tmpfs", "proc", "fuse",
				 "ext", "ext44", ""})
			EXPECT_FALSE(platform::IsInstallationFileSystem(fs)) << fs;
	}

	TEST(Volumes, UnreadableMountTable)
	{
		SetupMachine machine;
		// A missing mount table fails the listing with ENOENT as the error.
		machine.Set("WENDRO_MOUNTINFO", machine.Root() + "/none");
		std::vector<platform::MountedVolume> volumes;
		int error = 0;
		EXPECT_FALSE(platform::ListMountedVolumes(&volumes, &error));
		EXPECT_EQ(error, ENOENT);
	}

	TEST(Volumes, RealMachineListsItsBlockDevices)
	{
		// Without the overrides the real mount table and letter map are read. This test has no
		// fixture, so nothing is restored.
		unsetenv("WENDRO_MOUNTINFO");
		unsetenv("WENDRO_DRIVE_LETTERS");
		std::vector<platform::MountedVolume> volumes;
		int error = 0;
		ASSERT_TRUE(platform::ListMountedVolumes(&volumes, &error));
		for (const platform::MountedVolume& v : volumes)
		{
			EXPECT_EQ(v.device.compare(0, 5, "/dev/"), 0) << v.device;
			EXPECT_FALSE(v.mountPoints.empty());
		}
	}
}
