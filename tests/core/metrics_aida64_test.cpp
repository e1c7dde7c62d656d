// The AIDA64 collector (text to record, both item layouts, the loose
// reading, hostile blocks) and the hub that prefers it over the local
// collector.
#include "app/core/metrics/metrics.h"
#include "app/platform/aida64_block.h"
#include "fake_clock.h"
#include "test_access.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <thread>
#include <utility>

namespace lumetra {
namespace {

using Disks = std::vector<std::pair<std::string, double>>;

// Every test publishes under its own name, so tests running in parallel
// processes never see each other's blocks.
std::string unique_block_name() {
    // The pid separates processes and the counter separates calls within one process. Each call
    // gives a new name, so a test where a collector and a publisher must meet has to store the
    // result and hand the same string to both.
    static std::atomic<int> counter{0};
    return "LumetraTest." + std::to_string(::getpid()) + "." + std::to_string(counter++);
}

// No nvidia-smi for the hub's local collector: PATH is an empty folder.
class NoTools {
public:
    NoTools() {
        // The old value is copied into a string first, because setenv may invalidate the pointer
        // that getenv returned.
        if (const char* old = std::getenv("PATH")) _old = old;
        setenv("PATH", _dir.path().toUtf8().constData(), 1);
    }
    ~NoTools() { setenv("PATH", _old.c_str(), 1); }
    NoTools(const NoTools&) = delete;
    NoTools& operator=(const NoTools&) = delete;

private:
    // Members are destroyed after the destructor body has run, so PATH is restored before the
    // folder it pointed to is deleted.
    QTemporaryDir _dir;
    std::string _old;
};

std::string fixture(const char* name) {
    QFile f(QStringLiteral(LUMETRA_TEST_FIXTURES "/aida64/") + QString::fromUtf8(name));
    // ADD_FAILURE does not return. A missing file marks the test as failed, and the function goes
    // on to hand back an empty string.
    if (!f.open(QIODevice::ReadOnly)) ADD_FAILURE() << "missing fixture " << name;
    return f.readAll().toStdString();
}

// `expect` gets a snapshot already filled with the defaults and overwrites only the fields the
// text should change.
struct ParseCase {
    const char* what;
    std::string text;
    std::function<void(SysSnapshot&)> expect;
};

// Whole snapshots are compared, so a case also fails when its text changes a field it does not
// mention. `loose` selects the expected disks and so proves which reading ran: the strict one puts
// in a C:/ entry at 0 when it finds no disk item, the loose one leaves the list empty.
void check_cases(const std::vector<ParseCase>& cases, bool loose) {
    Aida64Collector collector(unique_block_name());
    SysSnapshot base;
    // The expected host is taken from a parse of a text without items, so no case has to spell it
    // out.
    base.host = collector._parse("<x/>").host;
    base.source = "aida64";
    if (!loose) base.disks = {{"C:/", 0.0}};
    for (const auto& c : cases) {
        SysSnapshot expected = base;
        c.expect(expected);
        SysSnapshot parsed = collector._parse(c.text);
        // The values here; which of them count as read, in the test below.
        parsed.estimated.clear();
        EXPECT_EQ(parsed, expected) << c.what;
    }
}

// A figure the block does not carry, or carries as text that is no number,
// is 0.0 and named in `estimated`: themes must not draw it as a reading.
TEST(Aida64Parse, FiguresTheBlockLacksAreNamedAsNotRead) {
    Aida64Collector collector(unique_block_name());
    using Names = std::vector<std::string>;
    // None of the texts below yields these three figures, so they are expected in every case.
    const Names always = {"gpu_power_w", "gpu_mem_used_mb", "gpu_mem_total_mb"};
    const auto with_always = [&](Names names) {
        names.insert(names.end(), always.begin(), always.end());
        return names;
    };
    // The first text covers the rest except for a TCPU that is no number. RAM total is not named
    // there although no item states it, because 50 percent and 8192 MB used give 16 GB. In the
    // second text SMEMFRE supplies the total, so again it is not named. The third has an unclosed
    // element and goes through the loose reading, which must name missing figures too.
    const std::pair<std::string, Names> cases[] = {
        {"<sys id=\"SCPUUTI\" value=\"12\"/><sys id=\"TCPU\" value=\"n/a\"/>"
         "<sys id=\"SCPUCLK\" value=\"4000\"/><fan id=\"FCPU\" value=\"900\"/>"
         "<sys id=\"SGPU1UTI\" value=\"5\"/><sys id=\"TGPU1\" value=\"40\"/>"
         "<sys id=\"SGPU1CLK\" value=\"300\"/><sys id=\"FGPU1\" value=\"30\"/>"
         "<sys id=\"SMEMUTI\" value=\"50\"/><sys id=\"SMEMUSED\" value=\"8192\"/>"
         "<sys id=\"SDSK1UTI\" label=\"C:\" value=\"61\"/>"
         "<sys id=\"SNIC1ULRATE\" value=\"1\"/><sys id=\"SNIC1DLRATE\" value=\"2\"/>",
         with_always({"cpu_temp"})},
        {"<sys id=\"TCPU\" value=\"48\"/><sys id=\"SMEMFRE\" value=\"32768\"/>",
         with_always({"cpu_usage", "cpu_clock", "cpu_fan", "gpu_usage", "gpu_temp", "gpu_clock",
                      "gpu_fan", "ram_used_mb", "ram_percent", "disks", "net_up_kb",
                      "net_down_kb"})},
        {"<a id=\"TCPU\" value=\"51\"><b></a>",
         with_always({"cpu_usage", "cpu_clock", "cpu_fan", "gpu_usage", "gpu_temp", "gpu_clock",
                      "gpu_fan", "ram_total_gb", "ram_used_mb", "ram_percent", "disks", "net_up_kb",
                      "net_down_kb"})},
    };
    for (const auto& [text, names] : cases) {
        Names expected = names;
        // The vectors are compared in order, and the collector lists its names in the order of
        // MEASURED_FIELDS. Sorting by position there lets the cases above be written in any order;
        // a name not in that list would rank last.
        std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) {
            const auto rank = [](const std::string& f) {
                return std::find(MEASURED_FIELDS.begin(), MEASURED_FIELDS.end(), f) -
                       MEASURED_FIELDS.begin();
            };
            return rank(a) < rank(b);
        });
        EXPECT_EQ(collector._parse(text).estimated, expected) << text;
    }
}

TEST(Aida64Parse, NumbersAsAidaWritesThem) {
    // The fallback of -1.0 tells a refused text from one that really reads as 0. Commas are
    // dropped as digit grouping, so "12,5" is 125 and not 12.5. A space inside the number, a hex
    // prefix, a double sign, NaN, infinity and a value too large for a double all give the
    // fallback.
    const std::pair<const char*, double> cases[] = {
        {"45 %", 45.0},  {"1,234.5", 1234.5}, {"12,5", 125.0}, {" -3.5e2 ", -350.0},
        {"+7", 7.0},     {"0.25%", 0.25},     {"", -1.0},      {"n/a", -1.0},
        {"%%,", -1.0},   {"4 2", -1.0},       {"NaN", -1.0},   {"inf", -1.0},
        {"1e309", -1.0}, {"0x1A", -1.0},      {"--5", -1.0},   {"+-5", -1.0},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(Aida64Collector::_f(text, -1.0), value) << text;
    EXPECT_EQ(Aida64Collector::_f("n/a"), 0.0);
}

TEST(Aida64Parse, AttributeItems) {
    check_cases(
        {
            {"items without a common parent",
             R"(<a id="SCPUUTI" value="12"/><b id="TCPU" value="45"/>)",
             [](SysSnapshot& s) {
                 s.cpu_usage = 12;
                 s.cpu_temp = 45;
             }},
            {"empty value attribute, element text", R"(<t id="TCPU" value="">42</t>)",
             [](SysSnapshot& s) { s.cpu_temp = 42; }},
            {"a repeated id: the later value",
             R"(<t id="tcpu" value="40"/><t id="TCPU" value="50"/>)",
             [](SysSnapshot& s) { s.cpu_temp = 50; }},
            {"the first listed id present decides, even empty",
             R"(<g id="SGPU1UTI" value=""/><g id="SGPUUTI" value="55"/>)", [](SysSnapshot&) {}},
            {"the second id when the first is missing", R"(<t id="TMOBO" value="33"/>)",
             [](SysSnapshot& s) { s.cpu_temp = 33; }},
            {"short label substrings match any label",
             R"(<i label="Motherboard" value="1"/><i label="CPU Utilization" value="12"/>)",
             [](SysSnapshot& s) {
                 // One item fills three figures, since usage, temperature and fan each accept this
                 // label when their own ids are absent. The Motherboard item comes first in the
                 // text, yet its value 1 must turn up nowhere.
                 s.cpu_usage = 12;
                 s.cpu_temp = 12;
                 s.cpu_fan = 12;
             }},
            {"entities and character references decoded",
             R"(<i id="TCPU" value="4&#50;"/><i label="GPU &amp; VRM" value="&#x33;"/>)",
             [](SysSnapshot& s) {
                 // Character 50 is the digit 2, so the value reads 42, and hex 33 is the digit 3.
                 // The label decodes to "GPU & VRM", which serves both the GPU temperature and the
                 // GPU fan.
                 s.cpu_temp = 42;
                 s.gpu_temp = 3;
                 s.gpu_fan = 3;
             }},
            {"deeper elements are not items",
             R"(<group><i id="TCPU" value="9"/></group><a id="X"><b id="SCPUUTI" value="9"/></a>)",
             [](SysSnapshot&) {}},
            {"network above 100000 is scaled down, both ways",
             R"(<n id="SNIC1DLRATE" value="200000"/><n id="SNICULRATE" value="5000"/>)",
             [](SysSnapshot& s) {
                 // One rate above 100000 makes both be divided by 1024: 200000 / 1024 = 195.3125
                 // and 5000 / 1024 = 4.8828125. Scaling only the large one would leave the two
                 // rates in different units.
                 s.net_down_kb = 195.3125;
                 s.net_up_kb = 4.8828125;
             }},
            {"network at exactly 100000 stays",
             R"(<n id="SNICDLRATE" value="100000"/><n id="SNIC1ULRATE" value="5000"/>)",
             [](SysSnapshot& s) {
                 // The limit itself is not above the limit, so neither rate is divided.
                 s.net_down_kb = 100000;
                 s.net_up_kb = 5000;
             }},
        },
        false);
}

TEST(Aida64Parse, Memory) {
    const auto mem = [](const char* items, double used_mb, double total_gb) {
        // The text doubles as the case's name in failure messages. The figures are captured by
        // value because the lambda runs after this helper has returned.
        return ParseCase{items, items, [=](SysSnapshot& s) {
                             s.ram_used_mb = used_mb;
                             s.ram_total_gb = total_gb;
                         }};
    };
    // A used figure of up to 64 is taken as GB and multiplied by 1024, so 64 gives 65536 MB while
    // 65 stays 65 MB. The total follows a similar idea: SMEMFRE gives 32 GB whether it says 32768
    // or 32. With nothing to derive a total from, 16 GB stands.
    check_cases(
        {
            mem(R"(<m id="SMEMUSED" value="16"/>)", 16384, 16.0),
            mem(R"(<m id="SMEMUSED" value="64"/>)", 65536, 16.0),
            mem(R"(<m id="SMEMUSED" value="65"/>)", 65, 16.0),
            mem(R"(<m label="Used Memory" value="8,192"/><m id="SMEMFRE" value="32768"/>)", 8192,
                32.0),
            mem(R"(<m id="SMEMFRE" value="32"/>)", 0, 32.0),
            mem(R"(<m id="SMEMCOMM" value="4096"/>)", 0, 4.0),
            {"percent and used give the total",
             R"(<m id="SMEMUTI" value="50"/><m id="SMEMUSED" value="8192"/><m id="SMEMFRE" value="99"/>)",
             [](SysSnapshot& s) {
                 // The total is 8192 / 50 * 100 / 1024 = 16 GB. It takes precedence over SMEMFRE,
                 // whose 99 must leave no trace.
                 s.ram_percent = 50;
                 s.ram_used_mb = 8192;
                 s.ram_total_gb = 16.0;
             }},
            {"a percent below 1 divides by 1",
             R"(<m id="SMEMUTI" value="0.5"/><m id="SMEMUSED" value="1000"/>)",
             [](SysSnapshot& s) {
                 // The divisor is raised to 1 but the reported percent stays 0.5. The total is
                 // then about 97.7 GB; dividing by 0.5 would double it.
                 s.ram_percent = 0.5;
                 s.ram_used_mb = 1000;
                 s.ram_total_gb = 1000.0 / 1024 * 100;
             }},
            {"the total is at least 1 GB",
             R"(<m id="SMEMUTI" value="99"/><m id="SMEMUSED" value="100"/>)",
             [](SysSnapshot& s) {
                 // 100 / 99 * 100 is about 101 MB, roughly 0.1 GB, which is raised to 1.
                 s.ram_percent = 99;
                 s.ram_used_mb = 100;
                 s.ram_total_gb = 1.0;
             }},
        },
        false);
}

TEST(Aida64Parse, Disks) {
    check_cases(
        {
            {"DSK and UTI anywhere; label cut to 8; a fourth ignored",
             R"(<d id="SDSK1UTI" label="Local Disk C" value="40"/><x id="TCPU" value="1"/>)"
             R"(<d id="UTIDSK9" value="7"/><d id="sdsk3uti" label="Data" value="9 %"/>)"
             R"(<d id="SDSK4UTI" label="Four" value="1"/>)",
             [](SysSnapshot& s) {
                 s.cpu_temp = 1;
                 // An item without a label is named by its id, as UTIDSK9 is. The eight characters
                 // kept of the first label include the space, giving "Local Di".
                 s.disks = {{"Local Di", 40}, {"UTIDSK9", 7}, {"Data", 9}};
             }},
            {"cut by characters, not bytes", R"(<d id="SDSK1UTI" label="Dysk główny" value="5"/>)",
             [](SysSnapshot& s) {
                 // The letters ł and ó take two bytes each in UTF-8, so these eight characters are
                 // ten bytes. A cut at eight bytes would stop after the ł.
                 s.disks = {{"Dysk głó", 5}};
             }},
            {"a disk keeps the place of its first appearance",
             R"(<d id="SDSK2UTI" value="1"/><d id="SDSK1UTI" value="2"/><d id="SDSK2UTI" value="3"/>)",
             [](SysSnapshot& s) {
                 // SDSK2UTI is seen first with 1 and again last with 3: the later value replaces
                 // the earlier one without moving the entry behind SDSK1UTI.
                 s.disks = {{"SDSK2UTI", 3}, {"SDSK1UTI", 2}};
             }},
        },
        false);
}

// AIDA64 itself writes every item as child elements.
TEST(Aida64Parse, ChildElementItems) {
    check_cases(
        {
            {"the layout AIDA64 publishes", fixture("child_elements.xml"),
             [](SysSnapshot& s) {
                 s.cpu_usage = 21;
                 s.cpu_clock = 4389;
                 s.cpu_temp = 48;
                 s.cpu_fan = 1176;
                 s.gpu_usage = 7;
                 s.gpu_temp = 41;
                 s.gpu_clock = 210;
                 s.gpu_fan = 31;
                 s.ram_percent = 43;
                 s.ram_used_mb = 7040;
                 // Total derived from the used figure and the percent, about 15.99 GB. It is
                 // written as a calculation because the snapshots are compared for equality and a
                 // rounded figure would not match.
                 s.ram_total_gb = 7040.0 / 43 * 100 / 1024;
                 s.net_up_kb = 12.5;
                 s.net_down_kb = 1480.25;
                 s.disks = {{"System (", 61}, {"Data (D:", 23}};
             }},
            {"white space around ids and labels",
             "<sys>\n  <id> SGPU1UTI </id>\n  <value>33</value>\n</sys>",
             [](SysSnapshot& s) { s.gpu_usage = 33; }},
            {"an attribute wins over a child",
             R"(<sys id="TCPU" value="50"><id>TGPU</id><value>60</value></sys>)",
             [](SysSnapshot& s) { s.cpu_temp = 50; }},
            {"the value child before the element's own text",
             "<sys>9<id>TCPU</id><value>50</value></sys><sys>7<id>TGPU</id></sys>",
             [](SysSnapshot& s) {
                 s.cpu_temp = 50;
                 // The second item has no value child, so its own text, 7, is used.
                 s.gpu_temp = 7;
             }},
            {"the first child of a name counts",
             "<sys><id>TCPU</id><value>5</value><value>6</value></sys>",
             [](SysSnapshot& s) { s.cpu_temp = 5; }},
        },
        false);
}

// Each text is malformed on purpose, often only by a bare ampersand at the end, because the loose
// reading takes over only when the text is not well-formed. Without that flaw the strict reading
// would run, add its C:/ entry and fail the comparison.
TEST(Aida64Parse, LooseReading) {
    check_cases(
        {
            {"an unescaped ampersand",
             R"(<a id="SCPUUTI" label="R&D" value="12"/><b id="TCPU" value="45"/>)",
             [](SysSnapshot& s) {
                 s.cpu_usage = 12;
                 s.cpu_temp = 45;
             }},
            {"the last value before the tag ends",
             R"(<a id="TCPU" value="1" value="2"><b id="X" value="3">)",
             [](SysSnapshot& s) { s.cpu_temp = 2; }},
            {"no value past the tag's end", R"(<a id="TCPU">value="7"</a> &)", [](SysSnapshot&) {}},
            {"an empty value is passed over", R"(<a id="TCPU" value="4" value=""> &)",
             [](SysSnapshot& s) { s.cpu_temp = 4; }},
            {"the later of SGPU1UTI and SGPUUTI",
             R"(<a id="SGPU1UTI" value="30"/><b id="sgpuuti" value="20"/> &)",
             [](SysSnapshot& s) { s.gpu_usage = 20; }},
            {"whatever precedes id, any letter case", R"(<a UID="tcpu" VALUE="3"/> &)",
             [](SysSnapshot& s) { s.cpu_temp = 3; }},
            {"only six ids are read",
             R"(<a id="FCPU" value="900"/><a id="SMEMUSED" value="900"/><a id="TGPU1" value="60"/> &)",
             [](SysSnapshot& s) { s.gpu_temp = 60; }},
            {"child elements",
             "<sys><id>SCPUUTI</id><label>R&D</label><value>21</value></sys>"
             "<sys><ID>tcpu</ID><VALUE> 48 </VALUE></sys>",
             [](SysSnapshot& s) {
                 // Tag names and ids match in any letter case, and the spaces around 48 are
                 // dropped.
                 s.cpu_usage = 21;
                 s.cpu_temp = 48;
             }},
            {"a child value belongs to its own item",
             "<sys><id>TCPU</id><label>a&b</label></sys><sys><id>X</id><value>5</value></sys>"
             "<sys><id>SMEMUTI</id></sys><sys><id>SCPUUTI</id><value>6</value></sys>",
             [](SysSnapshot& s) { s.cpu_usage = 6; }},
            {"both layouts, in text order",
             R"(<a id="TCPU" value="1"/><sys><id>TCPU</id><value>2</value></sys>)"
             R"(<a id="SCPUUTI" value="8"/> &)",
             [](SysSnapshot& s) {
                 // TCPU appears once as attributes and once as child elements. The later one in
                 // the text wins, so the two layouts have to be read in a single order and not one
                 // after the other.
                 s.cpu_temp = 2;
                 s.cpu_usage = 8;
             }},
        },
        true);
}

TEST(Aida64Parse, HostileText) {
    // Each entity refers ten times to the one before it, so lol9 fully expanded would be a billion
    // copies of "lol", about 3 GB. The reading must end with no temperature instead of expanding
    // it.
    std::string laughs = "<!DOCTYPE lolz [<!ENTITY lol0 \"lol\">";
    for (int i = 1; i < 10; ++i) {
        laughs += "<!ENTITY lol" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) laughs += "&lol" + std::to_string(i - 1) + ";";
        laughs += "\">";
    }
    laughs += "]><lolz id=\"TCPU\" value=\"&lol9;\">&lol9;</lolz>";

    std::string deep_closed;
    for (int i = 0; i < 10000; ++i) deep_closed += "<a>";
    // The copy is taken before the closing tags are added below, so this text keeps 10000 open
    // elements and needs the loose reading. The closed one gets its item after all the closing
    // tags, at the top level, where the strict reading finds it.
    std::string deep_open = deep_closed + R"(<i id="TCPU" value="5"/>)";
    for (int i = 0; i < 10000; ++i) deep_closed += "</a>";
    deep_closed += R"(<i id="TCPU" value="6"/>)";

    const std::string huge_digits(5000, '9');
    // 12000 places look like the start of an item and none ever gets a value. A reader that
    // scanned on to the end of the text from each start would need time growing with the square of
    // the length.
    const std::string quadratic_bait = [] {
        std::string s;
        for (int i = 0; i < 6000; ++i) s += "id=\"a\" <id>";
        return s;
    }();

    // A cpu_temp of 0.0 means no usable number was read, and `loose` says which reading must have
    // produced the record.
    struct Case {
        const char* what;
        std::string text;
        double cpu_temp;
        bool loose;
    };
    const Case cases[] = {
        {"billion laughs", laughs, 0.0, true},
        {"external entity",
         R"(<!DOCTYPE x [<!ENTITY xxe SYSTEM "file:///etc/hostname">]><i id="TCPU" value="&xxe;"/>)",
         0.0, true},
        {"undeclared entity", R"(<i id="TCPU" value="&xxe;"/>)", 0.0, true},
        {"10000 levels, closed", deep_closed, 6.0, false},
        {"10000 levels, never closed", deep_open, 5.0, true},
        {"a second root", R"(</root><root><i id="TCPU" value="7"/>)", 7.0, true},
        {"NaN", R"(<i id="TCPU" value="NaN"/>)", 0.0, false},
        {"1e309", R"(<i id="TCPU" value="1e309"/>)", 0.0, false},
        {"huge digit string", R"(<i id="TCPU" value=")" + huge_digits + R"("/>)", 0.0, false},
        {"tiny number", R"(<i id="TCPU" value="1e-5"/>)", 1e-5, false},
        {"many unfinished ids", quadratic_bait, 0.0, true},
        {"control characters", "<i id=\"TCPU\" value=\"3\"/>\x01", 3.0, true},
    };
    // One collector parses all the cases in turn, so anything a hostile text left behind in it
    // would show in a later case.
    Aida64Collector collector(unique_block_name());
    for (const auto& c : cases) {
        const SysSnapshot s = collector._parse(c.text);
        EXPECT_EQ(s.cpu_temp, c.cpu_temp) << c.what;
        EXPECT_EQ(s.source, "aida64") << c.what;
        // The loose reading is the only one that leaves the disks empty.
        EXPECT_EQ(s.disks.empty(), c.loose) << c.what;
    }
}

TEST(Aida64Decode, BlockBytesToText) {
    // Text ends at the first zero byte, and strings that contain one are built with an explicit
    // length because a plain literal would stop there. Trimming includes the no-break and the
    // ideographic space. Bytes that are not valid UTF-8 are dropped one by one, keeping their
    // neighbours: the 2 after the stray C0 survives and gives 42. If nothing is left, there is no
    // text.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"", std::nullopt},
        {std::string("\0<a/>", 5), std::nullopt},
        {" \r\n\t ", std::nullopt},
        {std::string("  <a/>  \0<b/>", 13), "<a/>"},
        {"\xc2\xa0<a/>\xe3\x80\x80", "<a/>"},
        {"\xff<i id=\"TC\x80PU\" value=\"4\xc0\x32\"/>\xed\xa0\x80",
         "<i id=\"TCPU\" value=\"42\"/>"},
        {"\xf0\x9f\x8c\xa1 \xe2\x84\x83", "\xf0\x9f\x8c\xa1 \xe2\x84\x83"},
        {"\xe2\x84", std::nullopt},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(Aida64Collector::_decode(bytes), text) << bytes;
}

TEST(Aida64Block, SampleReadsThePublishedBlock) {
    const std::string name = unique_block_name();
    // The collector exists before the block and is kept throughout, so it has to notice the block
    // appearing, changing and vanishing without being rebuilt.
    Aida64Collector collector(name);
    EXPECT_EQ(collector.sample(), std::nullopt);

    {
        platform::SharedBlockPublisher block(name, "", 65536);
        EXPECT_EQ(collector.sample(), std::nullopt) << "zero-filled";
        block.write("  \n ");
        EXPECT_EQ(collector.sample(), std::nullopt) << "white space only";
        block.write(R"(<i id="TCPU" value="44"/>)");
        const auto s = collector.sample();
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(s->source, "aida64");
        EXPECT_EQ(s->cpu_temp, 44.0);
    }
    // The publisher went out of scope above and took its block with it.
    EXPECT_EQ(collector.sample(), std::nullopt) << "removed";
}

TEST(Aida64Block, OnlyTheFirst65535BytesCount) {
    const std::string name = unique_block_name();
    Aida64Collector collector(name);
    // Text right up to the view's end with no zero byte, then an item that
    // starts inside the view and ends beyond it.
    const std::string item = R"(<i id="TCPU" value="1"/>)";
    // An item is 24 bytes, so a view of 65535 bytes holds 2730 of them (65520 bytes) and 15 spaces
    // of padding.
    std::string text;
    while (text.size() + item.size() <= AIDA64_VIEW_BYTES) text += item;
    text.append(AIDA64_VIEW_BYTES - text.size(), ' ');
    // The added item lies wholly beyond the view. Since a repeated id takes its later value,
    // reading it would turn the temperature into 2.
    const std::string full = text + R"(<i id="TCPU" value="2"/>)";
    {
        platform::SharedBlockPublisher block(name, full, full.size() + 100);
        // The padding is trimmed by decoding, so the expected length ends at the last item and not
        // at the end of the view.
        ASSERT_EQ(Aida64CollectorTestAccess::raw(collector)->size(),
                  text.find_last_not_of(' ') + 1);
        EXPECT_EQ(collector.sample()->cpu_temp, 1.0);

        // The new item starts 10 bytes before the end of the view, so only its beginning, up to
        // the TCP of the id, can be read. The loose reading then takes the temperature from the
        // whole items before it.
        const std::string cut =
            text.substr(0, AIDA64_VIEW_BYTES - 10) + R"(<i id="TCPU" value="3"/>)";
        block.write(cut);
        const auto s = collector.sample();
        EXPECT_TRUE(s->disks.empty()) << "the cut item makes the text malformed";
        EXPECT_EQ(s->cpu_temp, 1.0);
    }
    // A block smaller than the view is read up to its own end.
    platform::SharedBlockPublisher small(name, R"(<i id="TCPU" value="9"/>)", 100);
    EXPECT_EQ(collector.sample()->cpu_temp, 9.0);
}

TEST(Aida64Block, AvailabilityIsKeptForTwoSeconds) {
    test::ScopedFakeClock time;
    const std::string name = unique_block_name();
    Aida64Collector collector(name);
    // This first call starts the two seconds. The steps of 1.75 and 0.25 add up to exactly 2.0 in
    // binary, so the checks also fix that the answer expires at two seconds and not just after.
    EXPECT_FALSE(collector.available());
    auto block = std::make_unique<platform::SharedBlockPublisher>(name, "<a/>", 4096);
    time.clock.advance(1.75);
    EXPECT_FALSE(collector.available()) << "a negative answer is kept too";
    time.clock.advance(0.25);
    EXPECT_TRUE(collector.available());
    // The positive answer was stored at second 2, so it outlives the block at 3.75 and is renewed
    // at 4.0.
    block.reset();
    time.clock.advance(1.75);
    EXPECT_TRUE(collector.available());
    time.clock.advance(0.25);
    EXPECT_FALSE(collector.available());
}

TEST(MetricsHub, FollowsAidaFromOneSampleToTheNext) {
    test::ScopedFakeClock time;
    NoTools no_tools;
    const std::string name = unique_block_name();
    MetricsHub hub(std::make_unique<Aida64Collector>(name), std::make_unique<LocalCollector>());
    // Without a facility the local collector reports "mock", and the checks for "local" below
    // would fail for a reason unrelated to the hub.
    ASSERT_NE(hub.local().facility(), nullptr) << "this machine's facility";
    EXPECT_EQ(hub.sample().source, "local");
    EXPECT_EQ(hub.source_label(), "local");

    auto block = std::make_unique<platform::SharedBlockPublisher>(
        name, fixture("child_elements.xml"), 65536);
    // The label asked for above stored a negative answer, which has to expire before the hub can
    // name AIDA64.
    time.clock.advance(2.0);
    const SysSnapshot from_aida = hub.sample();
    EXPECT_EQ(from_aida.source, "aida64");
    EXPECT_EQ(from_aida.cpu_usage, 21.0);
    EXPECT_EQ(hub.source_label(), "AIDA64");

    block.reset();
    // The clock has not moved since the block went away. The sample tries the block itself and
    // falls back at once, while the label relies on the stored availability.
    EXPECT_EQ(hub.sample().source, "local") << "the very next sample";
    EXPECT_EQ(hub.source_label(), "AIDA64") << "the label may lag for 2 s";
    time.clock.advance(2.0);
    EXPECT_EQ(hub.source_label(), "local");
}

TEST(MetricsHub, ConcurrentSamplesWhileAidaRewritesItsBlock) {
    NoTools no_tools;
    const std::string name = unique_block_name();
    const std::string texts[] = {R"(<i id="TCPU" value="1"/>)", R"(<i id="TCPU" value="2"/>)"};
    platform::SharedBlockPublisher block(name, texts[0], 4096);
    // With no facility a fallback would show as "mock", so a single read that missed the block is
    // counted as bad.
    MetricsHub hub(std::make_unique<Aida64Collector>(name),
                   std::make_unique<LocalCollector>(nullptr));
    // Set to the number of workers before they start; otherwise the writing loop below could see
    // zero and stop early.
    std::atomic<int> running{2};
    std::atomic<int> bad{0};
    auto work = [&] {
        for (int i = 0; i < 500; ++i) {
            const SysSnapshot s = hub.sample();
            // The two texts differ in one digit, so a read during a rewrite may give either value
            // but nothing else. Failures are counted and checked once after the joins.
            if (s.source != "aida64" || (s.cpu_temp != 1.0 && s.cpu_temp != 2.0)) ++bad;
        }
        --running;
    };
    std::thread a(work), b(work);
    // This thread rewrites the block for as long as either worker is still sampling, so the reads
    // overlap with writes.
    for (int i = 0; running > 0; ++i) block.write(texts[i % 2]);
    a.join();
    b.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST(MetricsHub, WellFormedTextWithoutKnownItemsStillWins) {
    NoTools no_tools;
    const std::string name = unique_block_name();
    MetricsHub hub(std::make_unique<Aida64Collector>(name),
                   std::make_unique<LocalCollector>(nullptr));
    platform::SharedBlockPublisher block(name, "<unknown>stuff</unknown>", 4096);
    const SysSnapshot s = hub.sample();
    EXPECT_EQ(s.source, "aida64");
    EXPECT_EQ(s.cpu_usage, 0.0);
    EXPECT_EQ(s.disks, (Disks{{"C:/", 0.0}}));
}

TEST(MetricsHub, MockWithoutFacility) {
    NoTools no_tools;
    MetricsHub hub(std::make_unique<Aida64Collector>(unique_block_name()),
                   std::make_unique<LocalCollector>(nullptr));
    // With neither a block nor a facility the hub still returns a record and names its source as
    // "mock".
    EXPECT_EQ(hub.sample().source, "mock");
    EXPECT_EQ(hub.source_label(), "mock");
}

// Any local user can make a FIFO or a folder under the block's name in
// /dev/shm. Neither is a block: the hub samples locally at once, and the
// GUI thread's source label does not wait for a writer either.
TEST(Aida64Block, AFifoOrAFolderUnderTheNameIsNoBlock) {
    NoTools no_tools;
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "folder");
        const std::string name = unique_block_name();
        const std::string path = "/dev/shm/" + name;
        ASSERT_EQ(fifo ? ::mkfifo(path.c_str(), 0600) : ::mkdir(path.c_str(), 0700), 0)
            << std::strerror(errno);
        // Declared only after the path was created, so it removes nothing else, and it runs on
        // each way out of the loop body. ::remove deletes a FIFO as well as an empty folder.
        struct Remove {
            std::string path;
            ~Remove() { ::remove(path.c_str()); }
        } remove{path};

        // Opening a FIFO for reading can block until a writer comes, so the hub runs on its own
        // thread and this one can time the wait.
        auto sampled = std::async(std::launch::async, [&] {
            MetricsHub hub(std::make_unique<Aida64Collector>(name),
                           std::make_unique<LocalCollector>());
            return std::pair(hub.sample().source, hub.source_label());
        });
        if (sampled.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "reading the FIFO waited for a writer";
            // Plays the writer until every blocked open has returned.
            while (sampled.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
                // Opening for writing without blocking fails while no reader is waiting and
                // otherwise releases the reader; closing at once gives it end of file. Without
                // this the get() below, and even the future's destructor, would wait forever.
                const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) ::close(fd);
            }
        }
        const auto [source, label] = sampled.get();
        EXPECT_EQ(source, "local");
        EXPECT_EQ(label, "local");
    }
}

TEST(MetricsHub, DefaultReadsTheAidaBlockName) {
    EXPECT_STREQ(AIDA64_SHMEM, "AIDA64_SensorValues");
    // The constant and the default constructor are both checked against the literal, because the
    // name must match the one the publishing program uses.
    EXPECT_EQ(Aida64Collector().block_name(), "AIDA64_SensorValues");
}

}  // namespace
}  // namespace lumetra
