// The locales that ask for English without a language of their own.
#include <gtest/gtest.h>

#include <string>

#include "gui/core/system_locale.h"

TEST(SystemLocale, PlainLocalesAreTheCAndPosixOnes)
{
	static const struct {
		const char* name;
		bool plain;
	} cases[] = {
		{"", true},
		{"C", true},
		{"POSIX", true},
		{"C.UTF-8", true},
		{"C.utf8", true},
		{"C@euro", true},
		{"en_US.UTF-8", false},
		{"de_DE.UTF-8", false},
		{"Ca_ES", false},
		{"ca_ES.UTF-8", false},
		{"posix", false},
	};
	// Plain means "", "C" or "POSIX" exactly, or "C" followed by a codeset after '.' or a modifier
	// after '@'; matching is case-sensitive, so "posix" and "Ca_ES" are not plain.
	for (const auto& c : cases)
		EXPECT_EQ(c.plain, IsPlainLocale(c.name)) << c.name;
}

TEST(SystemLocale, LcAllWinsOverLcMessagesOverLang)
{
	struct Saved
	{
		std::string name;
		bool set;
		std::string value;
	};
	// Values are copied into std::string because the pointer getenv returns need not stay valid
	// after later setenv or unsetenv calls.
	Saved saved[] = {{"LC_ALL", false, ""}, {"LC_MESSAGES", false, ""}, {"LANG", false, ""}};
	for (Saved& s : saved)
		if (const char* v = getenv(s.name.c_str()))
		{
			s.set = true;
			s.value = v;
		}

	unsetenv("LC_ALL");
	unsetenv("LC_MESSAGES");
	unsetenv("LANG");
	// With none of the three variables set, the name is empty.
	EXPECT_EQ("", MessagesLocaleName());
	setenv("LANG", "de_DE.UTF-8", 1);
	EXPECT_EQ("de_DE.UTF-8", MessagesLocaleName());
	setenv("LC_MESSAGES", "C.UTF-8", 1);
	EXPECT_EQ("C.UTF-8", MessagesLocaleName());
	setenv("LC_ALL", "", 1);  // empty counts as not set
	EXPECT_EQ("C.UTF-8", MessagesLocaleName());
	setenv("LC_ALL", "fr_FR.UTF-8", 1);
	EXPECT_EQ("fr_FR.UTF-8", MessagesLocaleName());

	// Puts each variable back to its saved value, or unsets it if it was absent, so later tests
	// see the original environment.
	for (const Saved& s : saved)
	{
		if (s.set)
			setenv(s.name.c_str(), s.value.c_str(), 1);
		else
			unsetenv(s.name.c_str());
	}
}
