// Splits SQL text, fed one byte at a time, into statements where SQLite itself
// sees their end: at a ";" for which sqlite3_complete holds, so a ";" inside a
// quote, an identifier in "", `` or [], a comment, or the body of a
// CREATE TRIGGER does not end a statement. Pure: no connection, no lock.
// Not thread safe; one splitter per text.
#pragma once

#include <string>

class SqlStatementSplitter
{
public:
	// Appends the byte; true when it ended a statement, which Statement()
	// then holds (its ";" included) until Clear.
	bool Add(char c);
	// The statement holds more than white space, comments and its ";"
	// (such a statement is nothing to run).
	bool HoldsStatement() const { return significant_; }
	const std::string& Statement() const { return text_; }
	// Starts the next statement.
	void Clear();

private:
	enum class State
	{
		Plain,
		Quoted,        // inside '...', "..." or `...`; quote_ is the closing byte
		Bracketed,     // inside [...]
		LineComment,   // "--" up to the line end
		BlockComment,  // "/*" up to "*/"
	};

	void EndWord();
	// Inside a quote or a comment: the byte may close it.
	void LeaveQuoteOrComment(char c);
	// The held "-" or "/" and this byte open a comment: true, and it is open.
	bool OpensComment(char held, char c);
	// A ";" outside quotes and comments: true when SQLite sees the statement end.
	bool EndsStatement();

	std::string text_;
	State state_ = State::Plain;
	char quote_ = 0;
	char pending_ = 0;          // a "-" or "/" that may open a comment
	bool starSeen_ = false;     // the last byte of a block comment was "*"
	bool spaceRun_ = false;     // the last byte was white space
	bool significant_ = false;
	std::string word_;            // the word being read, upper-cased, its first bytes
	size_t wordLength_ = 0;
	bool lastWordIsEnd_ = false;  // the last token was the word END
	bool inTriggerBody_ = false;  // SQLite found a ";" that did not end the statement
};
