/*
 * Tests the OLE Automation layer: BSTR allocation and length rules, and UTF-8 and UTF-16
 * conversion with replacement of malformed input. It checks VARIANT conversion to integer, text
 * and other types with their error codes, plus clearing and deep copying of the values a variant
 * owns. It also covers SAFEARRAY bounds, element access and locking, EXCEPINFO clearing, and GUID
 * parsing and formatting. Small helpers build a variant of each kind, and TCounted shows exactly
 * how many references a variant or array adds and releases. The conversion tests are tables of
 * cases run through one loop, which also checks that a failed conversion leaves its output
 * untouched.
 */
#include "com/OleAuto.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace com;

namespace {

// An interface whose references the tests can count.
struct TCounted : IUnknown {
    int refs = 1;
    // Answers no interface, so the only calls the tests observe are AddRef and Release.
    HRESULT QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
};

// Reads the four bytes just before the BSTR's first character, where the length prefix holds the
// byte count. memcpy avoids reading them through a misaligned pointer.
uint32_t Prefix(BSTR b) {
    uint32_t n;
    std::memcpy(&n, reinterpret_cast<char*>(b) - 4, 4);
    return n;
}

} // namespace

TEST(BstrTest, LengthPrefixHoldsTheByteCountAndZerosInsideAreKept) {
    const OLECHAR text[] = {u'a', 0, u'b', u'в'};
    // Four UTF-16 units give a prefix of 8 bytes, and the zero at index 1 stays part of the text.
    BSTR b = SysAllocStringLen(text, 4);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Prefix(b), 8u);
    EXPECT_EQ(SysStringLen(b), 4u);
    EXPECT_EQ(SysStringByteLen(b), 8u);
    EXPECT_EQ(b[4], 0) << "always followed by a zero character";
    EXPECT_EQ(FromBSTR(b), std::u16string(text, 4));
    BSTR copy = SysAllocString(b); // stops at the first zero, as a C string does
    EXPECT_EQ(SysStringLen(copy), 1u);
    SysFreeString(copy);
    SysFreeString(b);

    // Three bytes is an odd count, so SysStringLen reports whole characters only: 3 / 2 = 1.
    BSTR odd = SysAllocStringByteLen("abc", 3);
    EXPECT_EQ(SysStringByteLen(odd), 3u);
    EXPECT_EQ(SysStringLen(odd), 1u);
    SysFreeString(odd);

    // A null source with a length still allocates, here three zero characters.
    BSTR zeroed = SysAllocStringLen(nullptr, 3);
    EXPECT_EQ(FromBSTR(zeroed), std::u16string(3, u'\0'));
    SysFreeString(zeroed);
}

TEST(BstrTest, NullIsTheEmptyText) {
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(FromBSTR(nullptr), u"");
    // A null source gives a null BSTR, while ToBSTR of an empty view returns a real allocation of
    // length zero.
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    SysFreeString(nullptr);
    BSTR empty = ToBSTR(std::u16string_view());
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    SysFreeString(empty);
}

TEST(TextTest, Utf8AndUtf16RoundTrip) {
    const std::string utf8 = "Вес 12,34 kg \xF0\x9F\x98\x80"; // Cyrillic and a non-BMP character
    std::u16string utf16 = Utf16(utf8);
    EXPECT_EQ(utf16.substr(0, 3), u"Вес");
    // 15 = 3 Cyrillic letters + the ten characters of " 12,34 kg " + two units for the emoji.
    EXPECT_EQ(utf16.size(), 15u) << "the emoji takes a surrogate pair";
    EXPECT_EQ(Utf8(utf16), utf8);
    BSTR b = ToBSTR(std::string_view(utf8));
    EXPECT_EQ(FromBSTR(b), utf16);
    SysFreeString(b);
}

TEST(TextTest, MalformedInputBecomesReplacementCharacters) {
    // A byte that cannot start a sequence becomes one U+FFFD and decoding resumes at the next
    // byte, so the "b" survives.
    EXPECT_EQ(Utf16("a\xFF"
                    "b"),
              u"a\uFFFDb");
    // Each byte of the invalid sequence gets its own replacement: two bytes give two U+FFFD, and
    // three bytes give three.
    EXPECT_EQ(Utf16("\xC0\xAF"), u"\uFFFD\uFFFD") << "overlong form";
    EXPECT_EQ(Utf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD") << "encoded surrogate";
    EXPECT_EQ(Utf16("\xD0"), u"\uFFFD") << "cut sequence";
    // In the other direction, a lone surrogate becomes U+FFFD, which is three bytes in UTF-8.
    EXPECT_EQ(Utf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD") << "lone surrogate";
}

// ---- conversions ------------------------------------------------------------------------------

namespace {

// Each helper builds a TVariant of one type through the matching setter, so the case tables read
// as plain values.
TVariant Int(int32_t v) {
    TVariant r;
    VariantSetInt32(&r, v);
    return r;
}
TVariant Real(double v) {
    TVariant r;
    VariantSetDouble(&r, v);
    return r;
}
TVariant Bool(bool v) {
    TVariant r;
    VariantSetBool(&r, v);
    return r;
}
TVariant Text(std::u16string_view v) {
    TVariant r;
    VariantSetText(&r, v);
    return r;
}

} // namespace

TEST(VariantTest, ToInt32) {
    struct Case {
        const char* what;
        TVariant src;
        HRESULT hr;
        int32_t value;
    };
    TVariant i8;
    i8.vt = VT_I8;
    i8.llVal = int64_t(1) << 40;
    TVariant ui4;
    ui4.vt = VT_UI4;
    ui4.ulVal = 0x80000000u;
    TVariant null;
    null.vt = VT_NULL;
    // Text is trimmed and read as a number with either a comma or a point as the separator, then
    // rounded half to even: "2,5" gives 2 and "3.5" gives 4. True converts to -1. Values out of
    // range, NaN included, give DISP_E_OVERFLOW, and text that is not a number gives
    // DISP_E_TYPEMISMATCH.
    const Case cases[] = {
        {"empty", TVariant(), S_OK, 0},
        {"int", Int(-5), S_OK, -5},
        {"text", Text(u"  4464 "), S_OK, 4464},
        {"signed text", Text(u"-12"), S_OK, -12},
        {"text with comma", Text(u"2,5"), S_OK, 2},
        {"text with point", Text(u"3.5"), S_OK, 4},
        {"text exponent", Text(u"1e3"), S_OK, 1000},
        {"largest", Text(u"2147483647"), S_OK, 2147483647},
        {"smallest", Text(u"-2147483648"), S_OK, std::numeric_limits<int32_t>::min()},
        {"real rounds half to even", Real(2.5), S_OK, 2},
        {"real rounds", Real(-2.6), S_OK, -3},
        {"true", Bool(true), S_OK, -1},
        {"false", Bool(false), S_OK, 0},
        {"text overflow", Text(u"2147483648"), DISP_E_OVERFLOW, 0},
        {"huge text", Text(u"99999999999999999999999"), DISP_E_OVERFLOW, 0},
        {"real overflow", Real(3e9), DISP_E_OVERFLOW, 0},
        {"NaN", Real(std::nan("")), DISP_E_OVERFLOW, 0},
        {"I8 overflow", i8, DISP_E_OVERFLOW, 0},
        {"UI4 overflow", ui4, DISP_E_OVERFLOW, 0},
        {"letters", Text(u"abc"), DISP_E_TYPEMISMATCH, 0},
        {"trailing letters", Text(u"12abc"), DISP_E_TYPEMISMATCH, 0},
        {"empty text", Text(u""), DISP_E_TYPEMISMATCH, 0},
        {"blank text", Text(u"   "), DISP_E_TYPEMISMATCH, 0},
        {"sign only", Text(u"-"), DISP_E_TYPEMISMATCH, 0},
        {"two separators", Text(u"1,2,3"), DISP_E_TYPEMISMATCH, 0},
        {"null", null, DISP_E_TYPEMISMATCH, 0},
    };
    for (const auto& c : cases) {
        // 777 marks the output, so a failing conversion can be seen to leave it unchanged.
        int32_t out = 777;
        EXPECT_EQ(VariantToInt32(c.src, out), c.hr) << c.what;
        if (c.hr == S_OK)
            EXPECT_EQ(out, c.value) << c.what;
        else
            EXPECT_EQ(out, 777) << c.what << ": output untouched on failure";
    }
    VARIANT bad; // a plain VARIANT: copying one of unknown type would fail already
    VariantInit(&bad);
    // An undefined type code gives DISP_E_BADVARTYPE, not a type mismatch.
    bad.vt = 0x7F;
    int32_t out = 0;
    EXPECT_EQ(VariantToInt32(bad, out), DISP_E_BADVARTYPE);
}

TEST(VariantTest, ToText) {
    struct Case {
        const char* what;
        TVariant src;
        std::u16string text;
    };
    TVariant date;
    date.vt = VT_DATE;
    date.date = 46373.75; // 17 December 2026, 18:00
    TVariant midnight;
    midnight.vt = VT_DATE;
    // A whole day number has no time part, so only the date is printed.
    midnight.date = 2;
    TVariant ui1;
    ui1.vt = VT_UI1;
    ui1.bVal = 200;
    // Reals print with a comma and at most 15 significant digits, so 0.1 + 0.2 shows as 0,3 and
    // 3.0 as 3. Booleans print as True and False.
    const Case cases[] = {
        {"empty", TVariant(), u""},
        {"int", Int(-12340), u"-12340"},
        {"text", Text(u"Вес"), u"Вес"},
        {"real", Real(12.34), u"12,34"},
        {"whole real", Real(3), u"3"},
        {"real with 15 digits", Real(0.1 + 0.2), u"0,3"},
        {"true", Bool(true), u"True"},
        {"false", Bool(false), u"False"},
        {"date and time", date, u"17.12.2026 18:00:00"},
        {"date at midnight", midnight, u"01.01.1900"},
        {"byte", ui1, u"200"},
    };
    for (const auto& c : cases) {
        std::u16string out;
        ASSERT_EQ(VariantToText(c.src, out), S_OK) << c.what;
        EXPECT_EQ(out, c.text) << c.what;
    }
    TVariant null;
    null.vt = VT_NULL;
    std::u16string out = u"kept";
    // VT_NULL has no text, and on failure the output string keeps its earlier content.
    EXPECT_EQ(VariantToText(null, out), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(out, u"kept");
}

TEST(VariantTest, ChangeTypeToOtherTargetsAndInPlace) {
    TVariant v = Text(u"True");
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BOOL), S_OK) << "destination may be the source";
    EXPECT_EQ(v.vt, VT_BOOL);
    EXPECT_EQ(v.boolVal, VARIANT_TRUE);

    TVariant r = Text(u"-0,5");
    TVariant d;
    ASSERT_EQ(VariantChangeType(&d, &r, 0, VT_R8), S_OK);
    EXPECT_DOUBLE_EQ(d.dblVal, -0.5);

    TVariant small;
    EXPECT_EQ(VariantChangeType(&small, &r, 0, VT_UI1), S_OK) << "-0.5 rounds to 0";
    TVariant big = Int(300);
    // 300 is outside the 0..255 range of VT_UI1.
    EXPECT_EQ(VariantChangeType(&small, &big, 0, VT_UI1), DISP_E_OVERFLOW);
    // VT_CY is refused as a target type with DISP_E_BADVARTYPE.
    EXPECT_EQ(VariantChangeType(&small, &big, 0, VT_CY), DISP_E_BADVARTYPE);

    // A by-reference source is followed.
    LONG target = 42;
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_BYREF | VT_I4;
    // The variant refers to a LONG it does not own. The conversion reads through the reference and
    // produces text.
    ref.plVal = &target;
    TVariant text;
    ASSERT_EQ(VariantChangeType(&text, &ref, 0, VT_BSTR), S_OK);
    EXPECT_EQ(FromBSTR(text.bstrVal), u"42");
    VariantClear(&ref); // frees nothing it refers to
    EXPECT_EQ(target, 42);
}

TEST(VariantTest, ClearFreesWhatTheVariantOwns) {
    TCounted obj;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UNKNOWN;
    v.punkVal = &obj;
    // The variant gets its own reference, taking refs to 2, so clearing it must bring refs back to
    // 1.
    obj.AddRef();
    ASSERT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(obj.refs, 1);
    EXPECT_EQ(v.vt, VT_EMPTY);

    // A BSTR and an array whose element holds a reference; the sanitizer build checks the
    // memory, the counter the reference.
    VariantSetText(&v, u"text");
    ASSERT_EQ(VariantClear(&v), S_OK);
    SAFEARRAY* psa = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    TVariant elem;
    elem.vt = VT_UNKNOWN;
    elem.punkVal = &obj;
    // elem takes a reference (refs 2) and the put copies the element with one more (refs 3).
    // Clearing the array variant releases only the array's copy, back to 2, while elem still holds
    // its reference.
    obj.AddRef();
    LONG i = 0;
    ASSERT_EQ(SafeArrayPutElement(psa, &i, &elem), S_OK);
    EXPECT_EQ(obj.refs, 3) << "the array holds its own reference";
    v.vt = VT_ARRAY | VT_VARIANT;
    v.parray = psa;
    ASSERT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(obj.refs, 2);

    // An unknown type code is refused with DISP_E_BADVARTYPE.
    v.vt = 0x7F;
    EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
}

TEST(VariantTest, CopyIsDeep) {
    TCounted obj;
    // The text holds a zero inside, so a copy that stopped at the first zero would fail the
    // comparison.
    TVariant src = Text(std::u16string(u"a\0b", 3));
    TVariant dst = Int(1);
    // dst held an integer before the copy. VariantCopy replaces it with a newly allocated BSTR
    // rather than the source's pointer.
    ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
    EXPECT_NE(dst.bstrVal, src.bstrVal);
    EXPECT_EQ(FromBSTR(dst.bstrVal), std::u16string(u"a\0b", 3));

    TVariant unk;
    unk.vt = VT_UNKNOWN;
    unk.punkVal = &obj;
    obj.AddRef();
    {
        // Copy-constructing a TVariant adds a reference (2 to 3), and its destructor releases it
        // again.
        TVariant copy(unk);
        EXPECT_EQ(obj.refs, 3);
    }
    EXPECT_EQ(obj.refs, 2);
}

// ---- SAFEARRAY --------------------------------------------------------------------------------

TEST(SafeArrayTest, BoundsAndElementAccess) {
    SAFEARRAY* psa = SafeArrayCreateVector(VT_VARIANT, 0, 3);
    ASSERT_NE(psa, nullptr);
    LONG lb = -1, ub = -1;
    EXPECT_EQ(SafeArrayGetLBound(psa, 1, &lb), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(psa, 1, &ub), S_OK);
    EXPECT_EQ(lb, 0);
    EXPECT_EQ(ub, 2);
    // The vector has one dimension, numbered 1, so dimension 2 and dimension 0 both give
    // DISP_E_BADINDEX.
    EXPECT_EQ(SafeArrayGetUBound(psa, 2, &ub), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetLBound(psa, 0, &lb), DISP_E_BADINDEX);

    TVariant text = Text(u"Вес");
    // -1 and 3 lie just below and just above the bounds 0..2.
    for (LONG i : {-1, 3}) {
        EXPECT_EQ(SafeArrayPutElement(psa, &i, &text), DISP_E_BADINDEX) << i;
        TVariant out = Int(5);
        EXPECT_EQ(SafeArrayGetElement(psa, &i, &out), DISP_E_BADINDEX) << i;
        EXPECT_EQ(out.vt, VT_I4) << "a failed get leaves the target alone";
    }
    LONG two = 2;
    ASSERT_EQ(SafeArrayPutElement(psa, &two, &text), S_OK);
    VariantClear(&text); // the array keeps its own copy
    TVariant out;
    ASSERT_EQ(SafeArrayGetElement(psa, &two, &out), S_OK);
    EXPECT_EQ(FromBSTR(out.bstrVal), u"Вес");
    LONG zero = 0;
    TVariant first = Int(9);
    ASSERT_EQ(SafeArrayGetElement(psa, &zero, &first), S_OK);
    EXPECT_EQ(first.vt, VT_EMPTY) << "a new array holds empty values";

    // A null index and a null array are both argument errors.
    EXPECT_EQ(SafeArrayGetElement(psa, nullptr, &out), E_INVALIDARG);
    EXPECT_EQ(SafeArrayGetElement(nullptr, &zero, &out), E_INVALIDARG);

    // A locked array cannot be destroyed. After the matching unlock, a second unlock gives
    // E_UNEXPECTED, and only then does destroy succeed.
    ASSERT_EQ(SafeArrayLock(psa), S_OK);
    EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
    ASSERT_EQ(SafeArrayUnlock(psa), S_OK);
    EXPECT_EQ(SafeArrayUnlock(psa), E_UNEXPECTED);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(SafeArrayTest, OtherLowerBoundsAndEmptyVectors) {
    // A lower bound of 5 with two elements gives the indexes 5 and 6, so 4 and 7 are both out of
    // range.
    SAFEARRAY* psa = SafeArrayCreateVector(VT_VARIANT, 5, 2);
    TVariant v = Int(1);
    LONG i = 4;
    EXPECT_EQ(SafeArrayPutElement(psa, &i, &v), DISP_E_BADINDEX);
    i = 6;
    EXPECT_EQ(SafeArrayPutElement(psa, &i, &v), S_OK);
    i = 7;
    EXPECT_EQ(SafeArrayPutElement(psa, &i, &v), DISP_E_BADINDEX);
    SafeArrayDestroy(psa);

    // With zero elements the upper bound is the lower bound minus one, here -1, and no index is
    // valid.
    SAFEARRAY* empty = SafeArrayCreateVector(VT_VARIANT, 0, 0);
    ASSERT_NE(empty, nullptr);
    LONG ub = 0;
    EXPECT_EQ(SafeArrayGetUBound(empty, 1, &ub), S_OK);
    EXPECT_EQ(ub, -1);
    i = 0;
    EXPECT_EQ(SafeArrayGetElement(empty, &i, &v), DISP_E_BADINDEX);
    SafeArrayDestroy(empty);

    EXPECT_EQ(SafeArrayCreateVector(VT_I4, 0, 1), nullptr) << "only arrays of VARIANT";
}

TEST(ExcepInfoTest, ClearFreesTheTexts) {
    EXCEPINFO ei{};
    ei.wCode = 1006;
    ei.bstrSource = ToBSTR(std::u16string_view(u"Tarvex"));
    ei.bstrDescription = ToBSTR(std::u16string_view(u"описание"));
    ei.scode = E_FAIL;
    // ClearExcepInfo frees both BSTRs and resets the other fields, as the zero wCode shows.
    ClearExcepInfo(&ei);
    EXPECT_EQ(ei.bstrSource, nullptr);
    EXPECT_EQ(ei.wCode, 0);
}

TEST(GuidTest, ParseAndFormat) {
    // MakeGUID is constexpr, so the parsed fields are checked at compile time by static_assert.
    constexpr GUID g = MakeGUID("{436a5f34-03bd-4a2f-b1be-4424b810752b}");
    static_assert(g.Data1 == 0x436A5F34 && g.Data2 == 0x03BD && g.Data3 == 0x4A2F);
    static_assert(g.Data4[0] == 0xB1 && g.Data4[7] == 0x2B);
    // Formatting gives upper-case hex inside braces, even though the input was lower case.
    EXPECT_EQ(GUIDToString(g), "{436A5F34-03BD-4A2F-B1BE-4424B810752B}");
    // Rejected in turn: missing braces, a short last group, a wrong separator and a non-hex digit.
    for (const char* bad :
         {"436A5F34-03BD-4A2F-B1BE-4424B810752B", "{436A5F34-03BD-4A2F-B1BE-4424B810752}",
          "{436A5F34+03BD-4A2F-B1BE-4424B810752B}", "{436A5F34-03BD-4A2F-B1BE-4424B810752G}"})
        EXPECT_FALSE(ParseGUID(bad).has_value()) << bad;
    CLSID c;
    EXPECT_EQ(CLSIDFromString(u"{436A5F34-03BD-4A2F-B1BE-4424B810752B}", &c), S_OK);
    EXPECT_TRUE(IsEqualGUID(c, g));
    EXPECT_EQ(CLSIDFromString(u"{bad}", &c), CO_E_CLASSSTRING);
    EXPECT_EQ(HResultText(DISP_E_OVERFLOW), "DISP_E_OVERFLOW");
    // A code with no known name prints as 0x followed by eight hex digits.
    EXPECT_EQ(HResultText(MakeHResult(0x80001234u)), "0x80001234");
}
