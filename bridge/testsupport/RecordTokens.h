#ifndef BREVAN_RECORD_TOKENS_H
#define BREVAN_RECORD_TOKENS_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "BinaryUtil.h"

// Records named by short tokens, so that a test can write streams as lists:
// "tof", "eof", "start", "end", a bare header code such as "5", or "d" and a
// tag for a data record whose payload bytes all carry the tag, e.g. "d3".
using Tokens = std::vector<std::string>;

// The record of `token`, `size` bytes long.
ByteArray recordOf(const std::string& token, std::size_t size);
// The token of a record: its header, and for data records the payload tag.
std::string tokenOf(const ReceiveData& record);
// The records of `tokens`, one after the other.
ByteArray streamOf(const Tokens& tokens, std::size_t size);
// The text of what `call` throws, or "no error".
std::string errorOf(const std::function<void()>& call);

#endif  // BREVAN_RECORD_TOKENS_H
