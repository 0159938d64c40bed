// The device Config text (KEY=VALUE lines, each ended by CR LF) against the one-line Config
// value of the settings file, where every line is followed by ";". A ";" inside a key or a value
// cannot be stored: it reads back as a line end.
#pragma once

#include <string>
#include <string_view>

// Every line feed becomes ";", then every carriage return left is dropped:
// "A=1\r\nB=2\r\n" gives "A=1;B=2;".
std::string ConfigToStr(std::string_view S);

// Every ";" becomes CR LF: "A=1;B=2;" gives "A=1\r\nB=2\r\n".
std::string StrToConfig(std::string_view S);
