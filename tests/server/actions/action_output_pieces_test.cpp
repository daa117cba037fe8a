// The action output built from its pieces alone (a log that records, real
// thread numbers, a query releaser and a transaction roller that record), with
// no server object: what a run hands to each piece.
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/annotated_mutex.h"
#include "server/actions/action_output.h"
#include "server/interface/IActionHandler.h"
#include "server/threads/thread_numbers.h"
#include "tests/support/recording_log.h"

using test_support::LogLine;

namespace
{

// The header expected ahead of the action's text when the action writes none of its own; it
// appears both on the stream and in the end's single last piece.
const std::string kDefaultHeader = "Content-type: text/html; charset=UTF-8\r\n\r\n";

// An action that writes its text through the output it was registered with,
// or throws it.
class TextAction : public IActionHandler
{
public:
	// Keeps a reference to the output, so the output must outlive the action; the fixture declares
	// hello_ and boom_ after output_, so they are built after it and destroyed before it.
	TextAction(ActionOutput& output, std::u16string name, std::string text, bool throws = false)
		: output_(output), name_(std::move(name)), text_(std::move(text)), throws_(throws)
	{
	}
	void Release() override {}
	// Ignores the maps and writes its whole text in one call, numbered by the thread id the output
	// hands it.
	void Handle(WStrMap&, WStrMap&, THREAD_ID tid, StrMap&) override
	{
		if (throws_)
			throw std::runtime_error(text_);
		output_.Write(tid, text_.data(), text_.size(), true);
	}
	std::u16string Name() override { return name_; }

private:
	ActionOutput& output_;
	const std::u16string name_;
	const std::string text_;
	const bool throws_;
};

class CollectingStream : public IOutputStream
{
public:
	void Write(const char* data, size_t length, bool) override { text.append(data, length); }
	void Write(const std::string& data) override { text += data; }
	std::string text;
};

// Keeps each last piece as its own entry, so a test can check that exactly one arrived.
class CollectingEnd : public IAnswerEnd
{
public:
	void WriteLast(const char* data, size_t length) override { lasts.emplace_back(data, length); }
	std::vector<std::string> lasts;
};

class ActionOutputPieces : public ::testing::Test
{
protected:
	// Both actions are registered under group "g", which is then reset; Run names "g" in each call
	// so the lookup finds them.
	ActionOutputPieces()
	{
		output_.SetActionGroup(u"g");
		for (TextAction* action : {&hello_, &boom_})
			output_.RegisterAction(action);
		output_.ResetActionGroup();
	}

	// Returns the thread id the output used for the call; the tests below show 0 for an unknown
	// action.
	THREAD_ID Run(const std::u16string& name, IOutputStream* out, IAnswerEnd* end = nullptr)
	{
		WStrMap get, post;
		StrMap params;
		return output_.Run(ActionCall{name, u"g", get, post, params}, out, end);
	}

	// Both accessors copy under the lock, because the callbacks may push from another thread, as
	// the second run in the first test does.
	std::vector<THREAD_ID> Released()
	{
		wendro::MutexLock hold(releasedLock_);
		return released_;
	}
	std::vector<std::pair<THREAD_ID, std::string>> RolledBack()
	{
		wendro::MutexLock hold(releasedLock_);
		return rolledBack_;
	}

	test_support::RecordingLog log_;
	ThreadNumbers threads_;
	wendro::Mutex releasedLock_;
	std::vector<THREAD_ID> released_ GUARDED_BY(releasedLock_);
	std::vector<std::pair<THREAD_ID, std::string>> rolledBack_ GUARDED_BY(releasedLock_);
	// Declared after the log, the thread numbers, the lock and both vectors, because members are
	// built in declaration order and the two callbacks capture this and touch those members.
	ActionOutput output_{log_, threads_,
		[this](THREAD_ID tid) {
			wendro::MutexLock hold(releasedLock_);
			released_.push_back(tid);
		},
		[this](THREAD_ID tid, const std::string& work) {
			wendro::MutexLock hold(releasedLock_);
			rolledBack_.emplace_back(tid, work);
		}};
	TextAction hello_{output_, u"hello", "hello"};
	TextAction boom_{output_, u"boom", "went off", true};
};

TEST_F(ActionOutputPieces, ARunIsNumberedByItsThreadNumbersAndReleasesThatThreadsQueries)
{
	CollectingStream out;
	const THREAD_ID tid = Run(u"hello", &out);
	EXPECT_EQ(threads_.Current(), tid);
	EXPECT_EQ(kDefaultHeader + "hello", out.text);
	EXPECT_EQ(std::vector<THREAD_ID>{tid}, Released());
	EXPECT_TRUE(RolledBack().empty());
	EXPECT_TRUE(log_.Lines().empty());

	THREAD_ID other = 0;
	CollectingStream theirs;
	// A second thread must get its own number, and the releaser is then called once per run, in
	// run order.
	std::thread([&] { other = Run(u"hello", &theirs); }).join();
	EXPECT_NE(tid, other);
	EXPECT_EQ(kDefaultHeader + "hello", theirs.text);
	EXPECT_EQ((std::vector<THREAD_ID>{tid, other}), Released());
}

TEST_F(ActionOutputPieces, AThrowingActionIsLoggedToItsLogItsTransactionsRolledBackAndAnsweredWithTheFailure)
{
	CollectingStream out;
	const THREAD_ID tid = Run(u"boom", &out);
	EXPECT_EQ((std::vector<LogLine>{{LL_ERROR, "Action [boom] threw: went off"}}), log_.Lines());
	EXPECT_EQ("Status: 500 Internal Server Error\r\nContent-type: text/html; charset=UTF-8\r\n\r\n"
		"Error: The action failed.", out.text);
	EXPECT_EQ(std::vector<THREAD_ID>{tid}, Released());
	EXPECT_EQ((std::vector<std::pair<THREAD_ID, std::string>>{{tid, "Action [boom]"}}), RolledBack());
}

TEST_F(ActionOutputPieces, AsTheFrontsRunnerTheLastPieceGoesToTheEnd)
{
	// Called through the ActionRunner base; given an end, the whole answer, header included, goes
	// to it as one last piece and the stream gets nothing.
	ActionRunner& runner = output_;
	CollectingStream out;
	CollectingEnd end;
	WStrMap get, post;
	StrMap params;
	EXPECT_NE(0u, runner.Run(ActionCall{u"hello", u"g", get, post, params}, &out, &end));
	EXPECT_EQ("", out.text);
	EXPECT_EQ(std::vector<std::string>{kDefaultHeader + "hello"}, end.lasts);

	// An unknown action touches none of the pieces.
	EXPECT_EQ(0u, runner.Run(ActionCall{u"none", u"g", get, post, params}, &out, &end));
	EXPECT_EQ(1u, end.lasts.size());
	EXPECT_EQ(1u, Released().size());
	EXPECT_TRUE(log_.Lines().empty());
}

}  // namespace
