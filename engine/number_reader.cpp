#include "engine/number_reader.h"
#include <cstdlib>
#include <string>
namespace tarvol {
NumberRead<NumberItem> ReadNumber(std::string_view text, std::size_t position) { std::string s(text.substr(position)); char* e; double v = std::strtod(s.c_str(), &e); std::size_t n = position + (e - s.c_str()); return {0, {v, false}, n}; }
NumberRead<Single> ReadSingle(std::string_view text, std::size_t position) { auto r = ReadNumber(text, position); return {r.error, (Single)r.value.value, r.next}; }
NumberRead<Whole> ReadWhole(std::string_view text, std::size_t position) { auto r = ReadNumber(text, position); return {r.error, (Whole)r.value.value, r.next}; }
}
