// The value tables: slots, counts, order and ownership (the ASan pass checks
// that nothing leaks and nothing is freed twice).
#include <gtest/gtest.h>

#include <memory>

#include "server/web/templates/table.h"

namespace
{
	// Counts its destructions, to see who destroys what.
	struct CountedLeaf : CTablestring
	{
		explicit CountedLeaf(int& destroyed) : CTablestring(u"counted"), destroyed_(destroyed) {}
		~CountedLeaf() override { ++destroyed_; }
		int& destroyed_;
	};
}

TEST(TemplateTables, CTableFindsByExactKeyAndIsNotIndexable)
{
	// CTable finds children only by exact key: ChildAt gives null for every index, in range or
	// not, the lookup is case-sensitive, and the table has no text of its own.
	CTable table;
	table.SetChildText(u"one", u"1");
	table.SetChildText(u"two", u"2");
	table.SetChildText(u"three", u"3");
	EXPECT_EQ(table.Count(), 3u);
	for (size_t i = 0; i <= 3; ++i)
		EXPECT_EQ(table.ChildAt(i), nullptr) << i;
	ASSERT_NE(table.FindChild(u"two"), nullptr);
	EXPECT_EQ(table.FindChild(u"two")->Text(), u"2");
	EXPECT_EQ(table.FindChild(u"Two"), nullptr);
	EXPECT_EQ(table.FindChild(u""), nullptr);
	EXPECT_EQ(table.Text(), u"");
}

TEST(TemplateTables, CRATableCountsAReplacedKeyTwiceAndKeepsTheFirstByIndex)
{
	// Setting an existing key on a CRATable appends a second entry: FindChild gives the newest,
	// index 0 still gives the first, and Count is 2.
	CRATable table;
	table.SetChildText(u"k", u"first");
	table.SetChildText(u"k", u"second");
	EXPECT_EQ(table.Count(), 2u);
	EXPECT_EQ(table.FindChild(u"k")->Text(), u"second");
	EXPECT_EQ(table.ChildAt(0)->Text(), u"first");
	EXPECT_EQ(table.ChildAt(1)->Text(), u"second");
	EXPECT_EQ(table.ChildAt(2), nullptr);
	EXPECT_EQ(table.Text(), u"");
}

TEST(TemplateTables, CRATableKeepsInsertionOrderNotKeyOrder)
{
	// Indices follow the order of the SetChildText calls, not the sorted order of the keys.
	CRATable table;
	table.SetChildText(u"zebra", u"z");
	table.SetChildText(u"apple", u"a");
	table.SetChildText(u"mango", u"m");
	ASSERT_EQ(table.Count(), 3u);
	EXPECT_EQ(table.ChildAt(0)->Text(), u"z");
	EXPECT_EQ(table.ChildAt(1)->Text(), u"a");
	EXPECT_EQ(table.ChildAt(2)->Text(), u"m");
}

TEST(TemplateTables, LeafIgnoresChildrenAndKeepsItsText)
{
	CTablestring leaf(u"text");
	// A leaf ignores both forms of SetChild and answers Count with 1, no child at any index or
	// key, and its own text.
	leaf.SetChildText(u"k", u"v");
	CTablestring other(u"other");
	leaf.SetChild(u"k", &other);  // not stored, not destroyed: other lives on the stack
	EXPECT_EQ(leaf.Count(), 1u);
	EXPECT_EQ(leaf.ChildAt(0), nullptr);
	EXPECT_EQ(leaf.FindChild(u"k"), nullptr);
	EXPECT_EQ(leaf.Text(), u"text");
}

TEST(TemplateTables, ATableDestroysItsWholeSubtree)
{
	int destroyed = 0;
	{
		auto* root = new CTable();
		auto* list = new CRATable();
		root->SetChild(u"list", list);
		list->SetChild(u"a", new CountedLeaf(destroyed));
		auto* item = new CRATable();
		list->SetChild(u"b", item);
		item->SetChild(u"x", new CountedLeaf(destroyed));
		root->SetChild(u"leaf", new CountedLeaf(destroyed));
		// Release on the root frees the whole tree; only the three CountedLeaf objects add to the
		// count, the tables themselves do not.
		root->Release();
	}
	EXPECT_EQ(destroyed, 3);
}

TEST(TemplateTables, ReplacedChildrenAreDestroyedOnceWithTheirTable)
{
	int destroyed = 0;
	{
		CTable table;
		auto* first = new CountedLeaf(destroyed);
		table.SetChild(u"k", first);
		table.SetChild(u"k", new CountedLeaf(destroyed));
		// Still alive: a caller may hold a replaced child.
		EXPECT_EQ(destroyed, 0);
		EXPECT_EQ(first->Text(), u"counted");
		EXPECT_EQ(table.Count(), 1u);
		// The same pointer set again is not kept twice.
		table.SetChild(u"k", table.FindChild(u"k"));
	}
	// Both the replaced and the replacing child die with the table, and the pointer set over
	// itself is not destroyed a second time.
	EXPECT_EQ(destroyed, 2);

	destroyed = 0;
	{
		CRATable table;
		table.SetChild(u"k", new CountedLeaf(destroyed));
		table.SetChild(u"k", new CountedLeaf(destroyed));
	}
	// A CRATable keeps both entries under the key and destroys each of them once.
	EXPECT_EQ(destroyed, 2);
}

TEST(TemplateTables, APointerSetTwiceIsDestroyedOnce)
{
	int destroyed = 0;
	{
		CRATable table;
		auto* leaf = new CountedLeaf(destroyed);
		table.SetChild(u"a", leaf);
		table.SetChild(u"b", leaf);
		EXPECT_EQ(table.Count(), 2u);
	}
	// One object stored under two keys is destroyed only once, though the CRATable counts two
	// entries.
	EXPECT_EQ(destroyed, 1);
	destroyed = 0;
	{
		CTable table;
		auto* leaf = new CountedLeaf(destroyed);
		table.SetChild(u"a", leaf);
		table.SetChild(u"b", leaf);
	}
	EXPECT_EQ(destroyed, 1);
}

TEST(TemplateTables, SetChildTextGoesThroughTheSetChildSlot)
{
	struct Recording : CRATable
	{
		void SetChild(const std::u16string& key, ITable* child) override
		{
			keys.push_back(key);
			CRATable::SetChild(key, child);
		}
		std::vector<std::u16string> keys;
	} table;
	// SetChildText makes its text child and stores it through the virtual SetChild, so the
	// override records the key.
	table.SetChildText(u"k", u"v");
	ASSERT_EQ(table.keys.size(), 1u);
	EXPECT_EQ(table.keys[0], u"k");
	EXPECT_EQ(table.FindChild(u"k")->Text(), u"v");
}

// Small tables keep their keys in an array and move them into a map as they
// grow; lookups, replacements and destruction must not change across that step.
TEST(TemplateTables, ManyKeysAreFoundReplacedAndDestroyedAtEverySize)
{
	for (size_t n : {1u, 8u, 9u, 40u})
	{
		// Keys differ in their last character and vary in length: i = 0 gives "ka", i = 4 gives
		// "kke", i = 25 gives "kkz".
		auto key = [](size_t i) { return std::u16string(1 + i % 3, u'k') + std::u16string(1, char16_t(u'a' + i)); };
		int destroyed = 0;
		{
			CTable table;
			CRATable ordered;
			for (size_t i = 0; i < n; ++i)
			{
				table.SetChild(key(i), new CountedLeaf(destroyed));
				ordered.SetChild(key(i), new CountedLeaf(destroyed));
			}
			for (size_t i = 0; i < n; ++i)
			{
				table.SetChildText(key(i), u"new " + key(i));
				ordered.SetChildText(key(i), u"new " + key(i));
			}
			EXPECT_EQ(table.Count(), n) << n;
			// Each SetChildText on the ordered table appended an entry, so it holds the n
			// originals followed by n text leaves.
			EXPECT_EQ(ordered.Count(), 2 * n) << n;
			for (size_t i = 0; i < n; ++i)
			{
				ASSERT_NE(table.FindChild(key(i)), nullptr) << n << " " << i;
				EXPECT_EQ(table.FindChild(key(i))->Text(), u"new " + key(i));
				EXPECT_EQ(ordered.FindChild(key(i))->Text(), u"new " + key(i));
				// Index i still gives the original CountedLeaf, since the replacements were
				// appended after all n of them.
				EXPECT_EQ(ordered.ChildAt(i)->Text(), u"counted");
			}
			// "kz" is never made, since the only key ending in z is "kkz", and key(0) with an
			// extra character must not match its prefix.
			EXPECT_EQ(table.FindChild(u"kz"), nullptr);
			EXPECT_EQ(table.FindChild(key(0) + u"x"), nullptr);
			EXPECT_EQ(destroyed, 0) << n;
		}
		// Only the 2n CountedLeaf objects add to the count; the text leaves made by SetChildText
		// do not.
		EXPECT_EQ(destroyed, static_cast<int>(2 * n)) << n;
	}
}
