// The man page's DIAGNOSTICS and the program's messages, held to each
// other both ways: each message is an entry there, and each entry one of
// the messages.
#include "messages.h"

#include "report.h"
#include "threads/settings.h"

#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace {

// An entry's heading as the page shows it: the words of a .B or .BI
// line, quoted or bare, put together, with troff's escapes for the
// apostrophe, the minus and the backslash undone.
std::string heading(const std::string &line)
{
	std::string words = line.substr(line.find(' ') + 1), shown;
	bool quoted = false;
	for (size_t i = 0; i < words.size(); i++) {
		char c = words[i];
		if (c == '"')
			quoted = !quoted;
		else if (c == ' ' && !quoted)
			continue;
		else if (words.compare(i, 4, "\\(aq") == 0)
			shown += '\'', i += 3;
		else if (words.compare(i, 2, "\\-") == 0)
			shown += '-', i += 1;
		else if (words.compare(i, 2, "\\e") == 0)
			shown += '\\', i += 1;
		else
			shown += c;
	}
	return shown;
}

// The headings of DIAGNOSTICS, each the line after a .TP.
std::set<std::string> diagnostics()
{
	std::ifstream page(LINECOUNT_MAN_PAGE);
	EXPECT_TRUE(page.good()) << LINECOUNT_MAN_PAGE;
	std::set<std::string> entries;
	bool in = false, next = false;
	for (std::string line; std::getline(page, line);) {
		if (line.rfind(".SH", 0) == 0)
			in = line == ".SH DIAGNOSTICS";
		else if (in && line == ".TP")
			next = true;
		else if (next) {
			entries.insert(heading(line));
			next = false;
		}
	}
	return entries;
}

TEST(Messages, TheManPageSaysEachOneAndNoOther)
{
	std::set<std::string> said;
	for (int id = 0; id < message_count; id++) {
		char scratch[message_scratch], digits[21];
		message_parts m = message(
			(message_id)id, scratch,
			decimal(settings_most_asked, digits + sizeof digits));
		std::string text = std::string(m.before) +
				   (m.what_is != nullptr ? m.what_is : "") +
				   m.after;
		ASSERT_EQ(text.back(), '\n') << text;
		text.pop_back();
		said.insert(text);
	}
	std::set<std::string> page = diagnostics();
	for (const std::string &s : said)
		EXPECT_EQ(page.count(s), 1u) << "not in DIAGNOSTICS: " << s;
	for (const std::string &p : page)
		EXPECT_EQ(said.count(p), 1u) << "not a message: " << p;
}

} // namespace
