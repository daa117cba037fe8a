#include "server/database/sql_statement_splitter.h"

#include <sqlite3.h>

namespace
{
// Bytes of words as sqlite3_complete reads them.
bool IsWordByte(char c)
{
	const unsigned char u = static_cast<unsigned char>(c);
	return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '$' ||
		u >= 0x80;
}

bool IsSpace(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

char Upper(char c)
{
	return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
}  // namespace

void SqlStatementSplitter::Clear()
{
	text_.clear();
	state_ = State::Plain;
	quote_ = 0;
	pending_ = 0;
	starSeen_ = false;
	spaceRun_ = false;
	significant_ = false;
	word_.clear();
	wordLength_ = 0;
	lastWordIsEnd_ = false;
	inTriggerBody_ = false;
}

void SqlStatementSplitter::EndWord()
{
	if (wordLength_ == 0)
		return;
	lastWordIsEnd_ = wordLength_ == 3 && word_ == "END";
	word_.clear();
	wordLength_ = 0;
}

void SqlStatementSplitter::LeaveQuoteOrComment(char c)
{
	switch (state_)
	{
	case State::Quoted:
		if (c == quote_)
			state_ = State::Plain;
		return;
	case State::Bracketed:
		if (c == ']')
			state_ = State::Plain;
		return;
	case State::LineComment:
		if (c == '\n')
		{
			state_ = State::Plain;
			spaceRun_ = true;  // the line end is white space after the comment
		}
		return;
	case State::BlockComment:
		if (starSeen_ && c == '/')
			state_ = State::Plain;
		starSeen_ = c == '*';
		return;
	case State::Plain:
		return;
	}
}

bool SqlStatementSplitter::OpensComment(char held, char c)
{
	if (held == '-' && c == '-')
	{
		state_ = State::LineComment;
		return true;
	}
	if (held == '/' && c == '*')
	{
		state_ = State::BlockComment;
		starSeen_ = false;
		return true;
	}
	return false;
}

bool SqlStatementSplitter::EndsStatement()
{
	// Only a trigger body keeps a ";" outside quotes and comments from ending
	// the statement, and inside one only "END ;" can end it: asking SQLite
	// just then keeps a long body from being read again and again.
	const bool ask = !inTriggerBody_ || lastWordIsEnd_;
	lastWordIsEnd_ = false;
	if (!ask)
		return false;
	if (sqlite3_complete(text_.c_str()) != 0)
		return true;
	inTriggerBody_ = true;
	return false;
}

bool SqlStatementSplitter::Add(char c)
{
	text_ += c;
	if (state_ != State::Plain)
	{
		LeaveQuoteOrComment(c);
		return false;
	}

	// SQLite's parser reads a run of white space begun by one of IsSpace's
	// bytes on through vertical tabs, while a vertical tab anywhere else is a
	// token of its own.
	const bool spaceRunBefore = spaceRun_;
	spaceRun_ = false;

	// A "-" or "/" held back: it opens a comment with the byte after it, else
	// it was a token of its own.
	const char held = pending_;
	pending_ = 0;
	if (OpensComment(held, c))
		return false;
	if (held != 0)
	{
		significant_ = true;
		lastWordIsEnd_ = false;
	}

	if (IsWordByte(c))
	{
		significant_ = true;
		if (++wordLength_ <= 3)
			word_ += Upper(c);
		return false;
	}
	EndWord();
	if (IsSpace(c) || (c == '\v' && spaceRunBefore && held == 0))
	{
		spaceRun_ = true;
		if (c == '\v')
			lastWordIsEnd_ = false;  // a token to sqlite3_complete all the same
		return false;
	}
	if (c == '-' || c == '/')
	{
		pending_ = c;
		return false;
	}
	if (c == ';')
		return EndsStatement();
	significant_ = true;
	lastWordIsEnd_ = false;
	if (c == '\'' || c == '"' || c == '`')
	{
		state_ = State::Quoted;
		quote_ = c;
	}
	else if (c == '[')
	{
		state_ = State::Bracketed;
	}
	return false;
}
