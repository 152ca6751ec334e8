// The user documentation against the program: the command reference's
// keyword table against the grammar's, and every example of the reference
// and of the example session played over a pseudo-terminal against the
// real program on the default simulated boards.

#include "app_process.h"
#include "zizeduzi_command_parser.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace varno_test {
namespace {

const char* const kCommands = VARNO_DOCS_DIR "/commands.md";
const char* const kSession = VARNO_EXAMPLES_DIR "/calibration_session.zizeduzi";
const char* const kNoReply = "(none)";
// A session line's expected reply follows it as a comment with this start.
const char* const kReplyComment = "// -> ";

std::vector<std::string> linesOf(const std::string& path)
{
    std::ifstream file(path);
    EXPECT_TRUE(file) << path;
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The cells of a Markdown table row; "\|" stays inside its cell.
std::vector<std::string> cellsOf(const std::string& row)
{
    std::vector<std::string> cells;
    std::string cell;
    for (std::size_t i = 1; i < row.size(); ++i) {
        if (row[i] == '|' && row[i - 1] != '\\') {
            const auto first = cell.find_first_not_of(' ');
            const auto last = cell.find_last_not_of(' ');
            cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
            cell.clear();
        } else {
            cell += row[i];
        }
    }
    return cells;
}

// The text of a cell that is one code span, else empty.
std::string codeOf(const std::string& cell)
{
    if (cell.size() < 2 || cell.front() != '`' || cell.back() != '`') {
        return "";
    }
    return cell.substr(1, cell.size() - 2);
}

struct Table {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;

    int column(const std::string& name) const
    {
        for (std::size_t i = 0; i < header.size(); ++i) {
            if (header[i] == name) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
};

std::vector<Table> tablesOf(const std::string& path)
{
    std::vector<Table> tables;
    bool inTable = false;
    for (const std::string& line : linesOf(path)) {
        if (line.empty() || line[0] != '|') {
            inTable = false;
            continue;
        }
        const auto cells = cellsOf(line);
        if (!inTable) {
            tables.push_back(Table{cells, {}});
            inTable = true;
        } else if (line.rfind("|---", 0) != 0) {
            tables.back().rows.push_back(cells);
        }
    }
    return tables;
}

struct Exchange {
    std::string line;
    // Empty when the line gets no reply.
    std::string reply;
};

// Every row of the tables with an example and a reply column, in order.
std::vector<Exchange> examplesOf(const std::vector<Table>& tables)
{
    std::vector<Exchange> examples;
    for (const Table& table : tables) {
        const int example = table.column("example");
        const int reply = table.column("reply");
        if (example < 0 || reply < 0) {
            continue;
        }
        for (const auto& row : table.rows) {
            if (row.size() != table.header.size() || codeOf(row[example]).empty()) {
                continue;
            }
            const bool answered = row[reply] != kNoReply;
            EXPECT_TRUE(!answered || !codeOf(row[reply]).empty())
                << "reply neither a code span nor " << kNoReply << ": " << row[reply];
            examples.push_back({codeOf(row[example]), answered ? codeOf(row[reply]) : ""});
        }
    }
    return examples;
}

// Whether the reply is the written one, where "<number>" stands for a
// changing number and "<text>" for any text.
bool answersAsWritten(const std::string& reply, const std::string& written)
{
    static const std::string kNumber = "<number>";
    static const std::string kText = "<text>";
    if (written.empty()) {
        return reply.empty();
    }
    if (written.rfind(kText, 0) == 0) {
        const std::string rest = written.substr(kText.size());
        for (std::size_t skip = 0; skip <= reply.size(); ++skip) {
            if (answersAsWritten(reply.substr(skip), rest)) {
                return true;
            }
        }
        return false;
    }
    if (written.rfind(kNumber, 0) == 0) {
        std::size_t digits = reply.rfind('-', 0) == 0 ? 1 : 0;
        const std::size_t first = digits;
        while (digits < reply.size() && std::isdigit(static_cast<unsigned char>(reply[digits]))) {
            ++digits;
        }
        return digits > first &&
               answersAsWritten(reply.substr(digits), written.substr(kNumber.size()));
    }
    return !reply.empty() && reply[0] == written[0] &&
           answersAsWritten(reply.substr(1), written.substr(1));
}

bool isDeliveringStart(const Exchange& exchange)
{
    const std::string started = "; 0";
    return exchange.line.find(";CMD_START_ACQUISITION;") != std::string::npos &&
           exchange.reply.size() > started.size() &&
           exchange.reply.compare(exchange.reply.size() - started.size(), started.size(),
                                  started) == 0;
}

// The program serving a pseudo-terminal on the default simulated boards.
class DocumentedExamples : public ServingProgram {
protected:
    void SetUp() override { start(); }

    void TearDown() override
    {
        app->interrupt();
        EXPECT_EQ(app->waitForExit(), 0);
    }

    // Lines without a reply go out in front of the next answered line: had
    // one of them been answered, that reply would come first and differ. A
    // start written as answered at once may come late on a loaded machine,
    // as the reference says; it is taken once it delivers.
    void play(const std::vector<Exchange>& exchanges, const std::string& source)
    {
        std::string unanswered;
        for (const Exchange& exchange : exchanges) {
            if (exchange.reply.empty()) {
                unanswered += exchange.line + "\r";
                continue;
            }
            std::string reply;
            if (isDeliveringStart(exchange)) {
                EXPECT_TRUE(station.send(unanswered));
                reply = station.startUntilValid(exchange.line);
            } else {
                reply = station.ask(unanswered + exchange.line);
            }
            EXPECT_TRUE(answersAsWritten(reply, exchange.reply))
                << source << ": " << unanswered << exchange.line << "\n  answers: " << reply
                << "\n  written: " << exchange.reply;
            unanswered.clear();
        }
        EXPECT_EQ(unanswered, "") << source << " ends in lines without a reply";
    }
};

TEST(CommandReference, ListsEveryKeywordOfTheGrammarWithItsId)
{
    std::map<std::string, std::uint32_t> documented;
    for (const Table& table : tablesOf(kCommands)) {
        const int keyword = table.column("keyword");
        const int id = table.column("id");
        if (keyword < 0 || id < 0) {
            continue;
        }
        for (const auto& row : table.rows) {
            const std::string name = codeOf(row.at(keyword));
            EXPECT_EQ(documented.count(name), 0u) << name << " listed twice";
            documented[name] =
                static_cast<std::uint32_t>(std::stoul(codeOf(row.at(id)), nullptr, 16));
        }
    }
    for (const varno_cal::CommandKeyword& keyword : varno_cal::commandKeywords()) {
        const auto it = documented.find(keyword.name);
        if (it == documented.end()) {
            ADD_FAILURE() << keyword.name << " is missing from docs/commands.md";
            continue;
        }
        EXPECT_EQ(it->second, keyword.id) << keyword.name << "'s id in docs/commands.md";
        documented.erase(it);
    }
    for (const auto& [name, id] : documented) {
        ADD_FAILURE() << name << " is in docs/commands.md but no keyword of the grammar";
    }
}

TEST_F(DocumentedExamples, CommandReferenceAnswersAsWritten)
{
    const auto examples = examplesOf(tablesOf(kCommands));
    // Every form, keyword, result key, own item and own code has its row.
    ASSERT_GT(examples.size(), varno_cal::commandKeywords().size() + 40);
    play(examples, "docs/commands.md");
}

TEST_F(DocumentedExamples, ExampleSessionAnswersAsItsCommentsSay)
{
    const auto lines = linesOf(kSession);
    std::vector<Exchange> exchanges;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.rfind(kReplyComment, 0) == 0) {
            continue;
        }
        const bool answered = line.find_first_not_of(" \t") != std::string::npos &&
                              line.compare(line.find_first_not_of(" \t"), 2, "//") != 0;
        if (!answered) {
            exchanges.push_back({line, ""});
            continue;
        }
        ASSERT_LT(i + 1, lines.size()) << "no reply written after: " << line;
        ASSERT_EQ(lines[i + 1].rfind(kReplyComment, 0), 0u) << "no reply written after: " << line;
        exchanges.push_back({line, lines[i + 1].substr(std::string(kReplyComment).size())});
    }
    ASSERT_GT(exchanges.size(), 10u);
    play(exchanges, "examples/calibration_session.zizeduzi");
}

// Claims of the reference that need more than a line and its reply: the
// program is started by the test itself.
class DocumentedClaims : public ServingProgram {};

TEST_F(DocumentedClaims, RelativeBackupPathLandsInTheWorkingFolder)
{
    const std::string work = home.path() + "/work";
    ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
    start({}, work);

    EXPECT_EQ(station.ask("KeLoGetParamStruct_str;BoardID0;BaseEEPromFile;BaseEEprom_board0.xml"),
              "!00; 0; BaseEEprom_board0.xml");
    const std::string saved = readFile(work + "/BaseEEprom_board0.xml");
    EXPECT_NE(saved.find("<BaseEEprom"), std::string::npos) << saved;
    EXPECT_EQ(readFile(home.path() + "/BaseEEprom_board0.xml"), "");

    EXPECT_EQ(station.ask("KeLoGetParamStruct_str;BoardID0;BaseEEPromFile;missing/BaseEEprom.xml"),
              "!00; KLPXI_UNKNOWN_STATUS: error 100010; missing/BaseEEprom.xml");
    struct stat info {};
    EXPECT_NE(stat((work + "/missing").c_str(), &info), 0) << "no folder is created";
}

struct FiltCase {
    const char* name;
    int points;
    // The number of values FILT answers.
    std::size_t values;
    // Values per period of the square wave, and how many of them are high.
    std::size_t period;
    std::size_t high;
};

// One every (1000 / (points - 1)) scans of the 1000-scan block.
const FiltCase kFiltCases[] = {
    {"HundredPointsOneEveryTenScans", 100, 100, 20, 5},
    {"FortyPointsOneEveryTwentyFiveScans", 40, 40, 8, 2},
    {"OnePointPicksNothing", 1, 0, 0, 0},
    {"NoPointsPickNothing", 0, 0, 0, 0},
};

class FiltSpreading : public ServingProgram, public ::testing::WithParamInterface<FiltCase> {};

TEST_P(FiltSpreading, PicksItsPointsSpreadOverTheLastBlock)
{
    const FiltCase& c = GetParam();
    // The reference's square wave of 200 scans, 50 of them at 5, moved by
    // half a scan so that no scan lies on an edge and every pick is plainly
    // 5 or 0, wherever the block starts in the period.
    const std::string config = home.path() + "/sim.ini";
    std::ofstream(config) << "[BoardID0]\n[BoardID0/AI2]\nSignal = square\nAmplitude = 2.5\n"
                             "Offset = 2.5\nPeriod = 0.02\nDuty = 0.25\nPhase = 0.9\n";
    start({{"VARNO_SIM_CONFIG", config}});

    ASSERT_EQ(station.ask("KeLoSetParam_i32;0;FILTER_POINTS;" + std::to_string(c.points)),
              "!00; 0");
    ASSERT_EQ(station.ask("KeLoSetParam_i32;0;CMD_UPDATE_PARAM_ALL;0"), "!00; 0");
    ASSERT_EQ(station.startUntilValid("KeLoSetParam_i32;0;CMD_START_ACQUISITION;0"), "!00; 0");
    const std::string reply = station.ask("KeLoGetParamStruct_str;BoardID0/AI2;FILT");
    EXPECT_EQ(station.ask("KeLoSetParam_i32;0;CMD_STOP_ACQUISITION;0"), "!00; 0");
    if (c.values == 0) {
        EXPECT_EQ(reply, "!00; 0");
        return;
    }
    const std::string prefix = "!00; 0; ";
    ASSERT_EQ(reply.rfind(prefix, 0), 0u) << reply;
    std::string highs;
    std::istringstream values(reply.substr(prefix.size()));
    for (std::string value; std::getline(values, value, ';');) {
        ASSERT_TRUE(value == "5" || value == "0") << reply;
        highs += value == "5" ? '1' : '0';
    }
    ASSERT_EQ(highs.size(), c.values) << reply;
    for (std::size_t k = 0; k + c.period < highs.size(); ++k) {
        EXPECT_EQ(highs[k], highs[k + c.period]) << "value " << k << " of " << reply;
    }
    // One run of highs per period.
    const std::string twoPeriods = highs.substr(0, c.period) + highs.substr(0, c.period);
    EXPECT_NE(twoPeriods.find(std::string(c.high, '1') + '0'), std::string::npos) << reply;
    EXPECT_EQ(static_cast<std::size_t>(std::count(highs.begin(), highs.begin() + c.period, '1')),
              c.high)
        << reply;
}

INSTANTIATE_TEST_SUITE_P(Cases, FiltSpreading, ::testing::ValuesIn(kFiltCases),
                         [](const ::testing::TestParamInfo<FiltCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace varno_test
