#include "comm_log_view.h"
#include "main_window.h"
#include "program_session.h"

#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>

namespace {

MainWindow* g_window = nullptr;

void click(const char* name)
{
    g_window->findChild<QAbstractButton*>(QLatin1String(name))->click();
}

// The poll timer's own slot, so that every row takes the path a tick takes.
void tick()
{
    QMetaObject::invokeMethod(g_window->findChild<CommLogView*>(), "drain", Qt::DirectConnection);
}

// A station's command and its reply: what a tick drains at about 50
// commands per second.
void pushCommand(varno_cal::logging::LogBuffer& buffer, std::size_t n)
{
    buffer.pushMessage(varno_cal::logging::LOG_CAL_COMMAND, "GetAnalogValue " + std::to_string(n));
    buffer.pushMessage(varno_cal::logging::LOG_CAL_RESULT, "0;1.2345678;" + std::to_string(n));
}

// Entries per second appended to a view that already holds `prefill`
// entries, with the log panel shown (1) or hidden (0). Each iteration is a
// tick of two entries followed by the event loop's layout and painting.
void BM_AppendToLog(benchmark::State& state)
{
    const auto prefill = static_cast<std::size_t>(state.range(0));
    const bool panelShown = state.range(1) != 0;
    const auto buffer = g_window->getLogBuffer();
    if (g_window->findChild<QWidget*>(QStringLiteral("m_layout_comm"))->isVisible() != panelShown)
        click("m_btn_toggle_log");
    const auto fill = [&] {
        click("m_btn_clear_log");
        for (std::size_t i = 0; i < prefill; i += 2)
            pushCommand(*buffer, i);
        tick();
        QApplication::processEvents();
    };
    // The view is filled again before it has grown by a tenth. A full
    // history stays within a tenth of its bound by itself: beyond it the
    // oldest tenth is dropped, and that is part of what is measured.
    const std::size_t growth = prefill >= CommLogView::kHistoryEntries
                                   ? std::numeric_limits<std::size_t>::max()
                                   : std::max<std::size_t>(200, prefill / 10);
    fill();
    std::size_t n = prefill;
    for (auto _ : state) {
        if (n - prefill >= growth) {
            state.PauseTiming();
            fill();
            n = prefill;
            state.ResumeTiming();
        }
        pushCommand(*buffer, n);
        n += 2;
        tick();
        QApplication::processEvents();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2);
    state.SetLabel(panelShown ? "shown" : "hidden");
}
BENCHMARK(BM_AppendToLog)
    ->ArgNames({"prefill", "shown"})
    ->ArgsProduct({{0, 10000, 100000}, {1, 0}})
    ->MinTime(2.0)
    ->Unit(benchmark::kMicrosecond);

std::string processorName()
{
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("model name", 0) == 0)
            return line.substr(line.find(':') + 2);
    return "unknown";
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::fprintf(stderr, "processor: %s, build: %s\n", processorName().c_str(), VARNO_BUILD_TYPE);
    varno_test::ProgramSession program(varno_test::kOneBoard);
    const int status = program.run({}, [](MainWindow& window) {
        g_window = &window;
        benchmark::RunSpecifiedBenchmarks();
        g_window = nullptr;
    });
    benchmark::Shutdown();
    return status == -2 ? 1 : 0;
}
