// TTansyCsvSplitter: how token replies are cut into elements and looked up.

#include "google/TansyCsvSplitter.h"

#include <QTest>

#include <stdexcept>

using TLookups = QList<QPair<QString, QString>>;
// Registers the key/result pair list as a meta type so that addColumn<TLookups> and QFETCH can
// keep it in the test data table; without it the lookups column does not compile.
Q_DECLARE_METATYPE(TLookups)

class TestSplitter : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each _data slot fills a table, and the slot of the same name runs once per row: split checks
    // how a whole text is cut and searched, element checks what each index gives back.
    void split_data();
    void split();
    void element_data();
    void element();
    void emptyTextIsRefused();
    void indexOutsideTheListIsRefused();
    void ownKeyFormatForArrays();
    void missingKeyGivesTheDefault();
};

// Each row gives the input text, the elements expected from DataFromIndex in order, and key
// lookups whose expected value is compared with GetData called with an empty default, so "" stands
// for both a missing key and an empty value.
void TestSplitter::split_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("elements");
    QTest::addColumn<TLookups>("lookups"); // key -> GetData result

    // The outer braces and the blanks before the first and middle elements are dropped, but the
    // last element keeps its "\n  " and its trailing "\n"; GetData still finds "token_type"
    // because lookup ignores those blanks.
    QTest::newRow("token reply over several lines")
        << "{\n  \"access_token\": \"ya29.a0Af\",\n  \"expires_in\": 3599,\n  \"token_type\": \"Bearer\"\n}\n"
        << QStringList{"\"access_token\": \"ya29.a0Af\"", "\"expires_in\": 3599",
                       "\n  \"token_type\": \"Bearer\"\n"}
        << TLookups{{"access_token", "ya29.a0Af"}, {"expires_in", "3599"}, {"token_type", "Bearer"}};
    // Commas between double quotes do not split.
    QTest::newRow("comma inside a string")
        << "{\"a\":\"x,y\",\"b\":1}" << QStringList{"\"a\":\"x,y\"", "\"b\":1"}
        << TLookups{{"a", "x,y"}, {"b", "1"}};
    // Braces and brackets nest, so their commas stay inside the value, which comes back with its
    // own braces; "p" exists only one level down, so a top-level lookup gives "".
    QTest::newRow("object and array values")
        << "{\"o\":{\"p\":1,\"q\":2},\"r\":[1,2],\"s\":3}"
        << QStringList{"\"o\":{\"p\":1,\"q\":2}", "\"r\":[1,2]", "\"s\":3"}
        << TLookups{{"o", "{\"p\":1,\"q\":2}"}, {"r", "[1,2]"}, {"s", "3"}, {"p", ""}};
    // A "{" inside a string still raises the depth, which never gets back to zero, so everything
    // after it stays in one element; the value of "a" loses only its opening quote.
    QTest::newRow("unclosed brace in a string swallows the rest")
        << "{\"a\":\"x{y\",\"b\":1,\"c\":2}" << QStringList{"\"a\":\"x{y\",\"b\":1,\"c\":2"}
        << TLookups{{"a", "x{y\",\"b\":1,\"c\":2"}, {"b", ""}};
    // A "}" inside a string lowers the depth below zero, and the next comma then does not split
    // either.
    QTest::newRow("closing brace in a string goes below zero")
        << "{\"a\":\"}\",\"b\":1}" << QStringList{"\"a\":\"}\",\"b\":1"} << TLookups{{"a", "}\",\"b\":1"}};
    QTest::newRow("numbers and words") << "{\"n\":42,\"t\":true,\"f\":false,\"z\":null}"
                                       << QStringList{"\"n\":42", "\"t\":true", "\"f\":false", "\"z\":null"}
                                       << TLookups{{"n", "42"}, {"t", "true"}, {"f", "false"}, {"z", "null"}};
    // Both pairs are stored, and GetData returns the first match.
    QTest::newRow("first of two equal keys")
        << "{\"k\":\"first\",\"k\":\"second\"}" << QStringList{"\"k\":\"first\"", "\"k\":\"second\""}
        << TLookups{{"k", "first"}};
    // Keys are compared with letter case, so only the exact spelling matches.
    QTest::newRow("letter case counts") << "{\"Token\":\"x\"}" << QStringList{"\"Token\":\"x\""}
                                        << TLookups{{"token", ""}, {"TOKEN", ""}, {"Token", "x"}};
    // A text starting with "[" gets a made-up key per element, "<default1>", "<default2>" and so
    // on, counted from one; keys inside the element objects are not found at the top level.
    QTest::newRow("array of two objects")
        << "[{\"a\":1},{\"b\":2}]" << QStringList{"\"<default1>\":{\"a\":1}", "\"<default2>\":{\"b\":2}"}
        << TLookups{{"<default1>", "{\"a\":1}"}, {"<default2>", "{\"b\":2}"}, {"a", ""}};
    // The blank after the comma stays after the inserted key, but GetData drops it together with
    // the quotes.
    QTest::newRow("array of strings")
        << "[\"x\", \"y\"]" << QStringList{"\"<default1>\":\"x\"", "\"<default2>\": \"y\""}
        << TLookups{{"<default1>", "x"}, {"<default2>", "y"}};
    // A missing closing bracket still yields every element.
    QTest::newRow("array without closing bracket")
        << "[1,2" << QStringList{"\"<default1>\":1", "\"<default2>\":2"} << TLookups{{"<default2>", "2"}};
    // Line breaks before "{" are skipped, but with "[" (next row) the brackets are removed and no
    // made-up keys are added, so each element has an empty key and GetData("") finds the first
    // one.
    QTest::newRow("line break before the brace")
        << "\r\n{\"a\":1}" << QStringList{"\"a\":1"} << TLookups{{"a", "1"}};
    QTest::newRow("line break before the bracket: no array")
        << "\n[1,2]" << QStringList{"1", "2"} << TLookups{{"<default1>", ""}, {"", "1"}};
    // An element without a colon has an empty key and the whole element as its value.
    QTest::newRow("element without colon") << "{\"a\":1,justtext}" << QStringList{"\"a\":1", "justtext"}
                                           << TLookups{{"", "justtext"}, {"justtext", ""}};
    // A backslash does not escape the quote, so that quote ends the string and the comma after it
    // splits.
    QTest::newRow("escaped quote ends the string")
        << "{\"a\":\"x\\\"y,z\",\"b\":1}" << QStringList{"\"a\":\"x\\\"y", "z\",\"b\":1"}
        << TLookups{{"a", "x\\\"y"}, {"b", ""}};
    // A trailing comma adds one empty element.
    QTest::newRow("comma at the end") << "{\"a\":1,}" << QStringList{"\"a\":1", ""} << TLookups{{"a", "1"}};
    // Surrounding blanks are skipped and "{}" gives no elements; GetData("") then returns the
    // default.
    QTest::newRow("empty object") << "  {}  " << QStringList{} << TLookups{{"", ""}};
    QTest::newRow("lone brace") << "{" << QStringList{} << TLookups{};
    // Only the outer pair is removed, so the key of the remaining element is the text before its
    // first colon, brace included.
    QTest::newRow("only one pair removed")
        << "{{\"a\":1}}" << QStringList{"{\"a\":1}"} << TLookups{{"a", ""}, {"{\"a\"", "1}"}};
    // The closing brace is removed only when it is the last character.
    QTest::newRow("closing brace removed only when last")
        << "{\"a\":1}x" << QStringList{"\"a\":1}x"} << TLookups{{"a", "1}x"}};
    // Middle elements are trimmed on both sides, while the last one keeps its leading tab and
    // trailing blank.
    QTest::newRow("last element keeps its blanks")
        << "{ \"a\":1 ,\t\"b\": 2 }" << QStringList{"\"a\":1", "\t\"b\": 2 "}
        << TLookups{{"a", "1"}, {"b", "2"}};
    QTest::newRow("no braces at all")
        << "\"a\":1,\"b\":2" << QStringList{"\"a\":1", "\"b\":2"} << TLookups{{"b", "2"}};
    // Blanks alone are accepted and give no elements, unlike the empty text that
    // emptyTextIsRefused expects to throw.
    QTest::newRow("blanks only") << " \r\n\t" << QStringList{} << TLookups{{"a", ""}};
}

// Rebuilds the list through Count and DataFromIndex, so the stored order is checked as well as the
// content.
void TestSplitter::split()
{
    QFETCH(QString, text);
    QFETCH(QStringList, elements);
    QFETCH(TLookups, lookups);
    const TTansyCsvSplitter Splitter(text);
    QStringList Stored;
    for (int I = 0; I < Splitter.Count(); ++I)
        Stored << Splitter.DataFromIndex(I);
    QCOMPARE(Stored, elements);
    for (const auto &[Key, Value] : lookups)
        QCOMPARE(Splitter.GetData(Key, QString()), Value);
}

// The false forms of KeyFromIndex and ValueFromIndex give the raw text on each side of the first
// colon; the true forms trim blanks and line breaks and remove quotes.
void TestSplitter::element_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("rawKey");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("rawValue");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("subData");

    // ExistsSubData is true only when the raw value starts directly with "{" or "["; the next row,
    // with one blank before the brace, gives false.
    QTest::newRow("object value") << "{\"o\":{\"p\":1}}" << 0 << "\"o\""
                                  << "o"
                                  << "{\"p\":1}"
                                  << "{\"p\":1}" << true;
    QTest::newRow("object value after a blank") << "{\"o\": {\"p\":1}}" << 0 << "\"o\""
                                                << "o"
                                                << " {\"p\":1}"
                                                << "{\"p\":1}" << false;
    QTest::newRow("array value") << "{\"r\":[1]}" << 0 << "\"r\""
                                 << "r"
                                 << "[1]"
                                 << "[1]" << true;
    // Only the first colon divides key and value, so the colons in the address stay in the value.
    QTest::newRow("colons in the value") << "{\"url\":\"https://x/y?t=1:2\"}" << 0 << "\"url\""
                                         << "url"
                                         << "\"https://x/y?t=1:2\""
                                         << "https://x/y?t=1:2" << false;
    QTest::newRow("empty string") << "{\"s\":\"\"}" << 0 << "\"s\""
                                  << "s"
                                  << "\"\""
                                  << "" << false;
    QTest::newRow("nothing after the colon") << "{\"s\":}" << 0 << "\"s\""
                                             << "s"
                                             << ""
                                             << "" << false;
    QTest::newRow("no colon") << "{\"a\":1, noColon}" << 1 << ""
                              << ""
                              << " noColon"
                              << "noColon" << false;
    // A colon-less element in brackets reports its value without the outer brackets, and
    // ExistsSubData looks at what is left: "1,2" gives false, while "[1],2" in the next row gives
    // true.
    QTest::newRow("element that is an array") << "{[1,2],3}" << 0 << ""
                                              << ""
                                              << "1,2"
                                              << "1,2" << false;
    QTest::newRow("element that is an array of arrays") << "{[[1],2]}" << 0 << ""
                                                        << ""
                                                        << "[1],2"
                                                        << "[1],2" << true;
    // A closing quote on its own is kept, while an opening quote on its own (next row) is removed.
    QTest::newRow("closing quote only is kept") << "{\"a\":x\"}" << 0 << "\"a\""
                                                << "a"
                                                << "x\""
                                                << "x\"" << false;
    QTest::newRow("opening quote only") << "{\"a\":\"x}" << 0 << "\"a\""
                                        << "a"
                                        << "\"x"
                                        << "x" << false;
    QTest::newRow("blanks and line breaks of the last member")
        << "{\"a\":1,\n \"b\" : \"v\"\r\n}" << 1 << "\n \"b\" "
        << "b"
        << " \"v\"\r\n"
        << "v" << false;
    // The key of an array element is the made-up name, quoted in its raw form.
    QTest::newRow("array element") << "[{\"a\":1}]" << 0 << "\"<default1>\""
                                   << "<default1>"
                                   << "{\"a\":1}"
                                   << "{\"a\":1}" << true;
}

void TestSplitter::element()
{
    QFETCH(QString, text);
    QFETCH(int, index);
    QFETCH(QString, rawKey);
    QFETCH(QString, key);
    QFETCH(QString, rawValue);
    QFETCH(QString, value);
    QFETCH(bool, subData);
    const TTansyCsvSplitter Splitter(text);
    QCOMPARE(Splitter.KeyFromIndex(index, false), rawKey);
    QCOMPARE(Splitter.KeyFromIndex(index, true), key);
    QCOMPARE(Splitter.ValueFromIndex(index, false), rawValue);
    QCOMPARE(Splitter.ValueFromIndex(index, true), value);
    QCOMPARE(Splitter.ExistsSubData(index), subData);
}

// Both a null and an empty string make the constructor throw std::invalid_argument.
void TestSplitter::emptyTextIsRefused()
{
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, TTansyCsvSplitter{QString()});
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, TTansyCsvSplitter{QStringLiteral("")});
}

// Valid indexes run from 0 to Count()-1; each index accessor throws std::out_of_range outside that
// range, negative indexes included.
void TestSplitter::indexOutsideTheListIsRefused()
{
    const TTansyCsvSplitter Splitter(QStringLiteral("{\"a\":1,\"b\":2}"));
    QCOMPARE(Splitter.Count(), 2);
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, Splitter.DataFromIndex(2));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, Splitter.KeyFromIndex(-1, true));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, Splitter.ValueFromIndex(2, true));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, Splitter.ExistsSubData(5));
}

// The second constructor argument replaces the key format, with %d set to the 1-based position:
// the third element becomes "item3", and "<default1>" is no longer present.
void TestSplitter::ownKeyFormatForArrays()
{
    const TTansyCsvSplitter Splitter(QStringLiteral("[10,20,30]"), QStringLiteral("item%d"));
    QCOMPARE(Splitter.DataFromIndex(2), "\"item3\":30");
    QCOMPARE(Splitter.GetData("item2"), "20");
    QCOMPARE(Splitter.GetData("<default1>"), "");
}

// The second GetData argument is returned only for a missing key; the one-argument form returns an
// empty string.
void TestSplitter::missingKeyGivesTheDefault()
{
    const TTansyCsvSplitter Splitter(QStringLiteral("{\"error\":\"invalid_grant\"}"));
    QCOMPARE(Splitter.GetData("error", "fallback"), "invalid_grant");
    QCOMPARE(Splitter.GetData("refresh_token", "fallback"), "fallback");
    QCOMPARE(Splitter.GetData("refresh_token"), "");
}

QTEST_GUILESS_MAIN(TestSplitter)
#include "tst_splitter.moc"
