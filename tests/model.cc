// The reference model of the reading rules: the chunks a file gives and
// its count, by a plain reading of the rules.
#include "model.h"

#include <cstring>

// The model stream: the text is every byte before the first Ctrl-Z.
struct model_stream {
	std::string text;
	size_t pos;
	bool eof;
};

static int model_take(model_stream *m)
{
	if (m->pos < m->text.size())
		return (unsigned char)m->text[m->pos++];
	m->eof = true;
	return -1;
}

// One chunk read, step by step: at most 254 stored bytes; a CR is dropped
// and the next byte taken in its place, once per position; stop after LF.
static bool model_read(model_stream *m, std::string *chunk)
{
	if (m->eof)
		return false;
	chunk->clear();
	bool lacked = false;
	for (int k = 0; k < 254; k++) {
		int b = model_take(m);
		if (b == '\r')
			b = model_take(m);
		if (b == -1) {
			lacked = true;
			break;
		}
		*chunk += (char)b;
		if (b == '\n')
			break;
	}
	return !(lacked && chunk->empty());
}

static model_stream model_open(const std::string &bytes)
{
	return {bytes.substr(0, bytes.find('\x1a')), 0, false};
}

std::vector<chunk> model_chunks(const std::string &bytes)
{
	std::vector<chunk> out;
	model_stream m = model_open(bytes);
	std::string c;
	while (!m.eof) {
		if (model_read(&m, &c))
			out.push_back({c, m.eof});
		else
			out.push_back({"<none>", m.eof});
	}
	return out;
}

int64_t model_count(const std::string &bytes)
{
	model_stream m = model_open(bytes);
	std::string c;
	int64_t n = 0;
	do {
		if (!model_read(&m, &c))
			continue;
		// The blank test reads the chunk as a C string.
		for (char ch : c) {
			if (ch == '\0')
				break;
			if (strchr(" \t\n\v\f\r", ch) == nullptr) {
				n++;
				break;
			}
		}
	} while (!m.eof);
	return n;
}
