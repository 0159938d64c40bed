// The small in-process server the platform_com and addin-host tests load: two classes built on
// com/ComObject.h in one shared library.
#pragma once

#include "com/Com.h"

// A plain object with one interface of its own.
struct ITestObject : com::IUnknown {
    static constexpr com::IID Iid = com::MakeGUID("{5E0B8E42-6F0A-4C1B-9D7E-2A4C9B1F0A11}");
    virtual com::HRESULT Add(com::LONG a, com::LONG b, com::LONG* sum) = 0;
};

constexpr com::CLSID CLSID_TestObject = com::MakeGUID("{5E0B8E42-6F0A-4C1B-9D7E-2A4C9B1F0A12}");
constexpr const char* kTestObjectProgID = "TarvexTest.Object";

// An AddIn component with a few members for driving the host:
//   properties  0 "Счётчик"/"Counter" (integer, writable), 1 "Текст"/"Text" (text, writable),
//               2 "ИнтерфейсыХоста"/"HostInterfaces" (the host interfaces obtained in Init)
//   methods     0 "Сложить"/"Add" (a, b) -> a + b        1 "Эхо"/"Echo" (x) -> x as given
//               2 "Ошибка"/"Fail" (text [, scode]): reports text with scode (default E_FAIL)
//               3 "Статус"/"Status" (text)
//               4 "Событие"/"Event" (text)                5 "Сброс"/"Reset": no result
//               6 "ЧислоПараметров"/"ParamCount" (3 params) -> elements in the array
constexpr com::CLSID CLSID_TestAddIn = com::MakeGUID("{5E0B8E42-6F0A-4C1B-9D7E-2A4C9B1F0A13}");
constexpr const char* kTestAddInProgID = "TarvexTest.AddIn";
