// Times the start-up of the upgrade window, from starting a process to the window's first paint,
// at the offscreen platform. Not a test: it prints figures and asserts nothing about them.
//
// Usage: startup_bench [--runs N]      (default 21)
//
// nerivo_update has no way to report its first paint, so each run starts this program again
// with --child in a fresh process. The child is nerivo_update's main() (a QApplication given only
// the program name, then ui::RunProgram with the default client library: the real TForm1, shown
// as the program shows it) with one addition: an application-wide event filter that notes the
// window's first paint event and, once the event loop is idle again (the paint finished and
// flushed), writes the time and closes the window. The time counts from just before the spawn,
// so it includes exec, loading the shared libraries, the toolkit, loading the client library and
// building and painting the window.
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/ChildLauncher.h"
#include "db/ClientLibrary.h"
#include "desktop/EngineLockFolder.h"
#include "engine/ClientStart.h"
#include "ui/RunProgram.h"
#include "ui/TForm1.h"

namespace {

// Milestones of one start-up, in CLOCK_MONOTONIC seconds.
struct Milestones {
    double mainEntered = 0;
    double applicationMade = 0;
    double windowShown = 0;  // the window's Show event: TForm1 is built
    double paintBegan = 0;   // its first paint event
    double paintDone = 0;    // the event loop idle again after that paint
};

// Watches every event of the application for the upgrade window's first paint.
class FirstPaintProbe : public QObject {
  public:
    explicit FirstPaintProbe(Milestones& milestones) : milestones_(milestones) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show && event->type() != QEvent::Paint) {
            return false;
        }
        auto* widget = qobject_cast<QWidget*>(watched);
        auto* form = widget != nullptr ? qobject_cast<ui::TForm1*>(widget->window()) : nullptr;
        if (form == nullptr) {
            return false;
        }
        if (event->type() == QEvent::Show && watched == form && milestones_.windowShown == 0) {
            milestones_.windowShown = bench::ChildLauncher::MonotonicSeconds();
        }
        if (event->type() == QEvent::Paint && milestones_.paintBegan == 0) {
            milestones_.paintBegan = bench::ChildLauncher::MonotonicSeconds();
            // Runs once the current paint pass, children and flush included, is over.
            QTimer::singleShot(0, form, [this, form] {
                milestones_.paintDone = bench::ChildLauncher::MonotonicSeconds();
                form->close();
            });
        }
        return false;
    }

  private:
    Milestones& milestones_;
};

int RunChild(char* programName) {
    alarm(30);  // a start-up that shows an error box instead of the window would wait forever
    Milestones milestones;
    milestones.mainEntered = bench::ChildLauncher::MonotonicSeconds();
    // As the program does first, before the client library is loaded.
    const engine::ClientStart start = engine::PrepareClient();
    int toolkitArgc = 1;
    char* toolkitArgv[] = {programName, nullptr};
    QApplication application(toolkitArgc, toolkitArgv);
    milestones.applicationMade = bench::ChildLauncher::MonotonicSeconds();
    FirstPaintProbe probe(milestones);
    application.installEventFilter(&probe);
    const int status = ui::RunProgram(application, db::ClientLibrary::kDefaultFile, start);
    if (status != 0 || milestones.paintDone == 0) {
        return 1;
    }
    std::printf("milestones %.6f %.6f %.6f %.6f %.6f\n", milestones.mainEntered,
                milestones.applicationMade, milestones.windowShown, milestones.paintBegan,
                milestones.paintDone);
    return 0;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--child") {
        return RunChild(argv[0]);
    }
    try {
        // First, while this process is small and has one thread: see ChildLauncher.
        bench::ChildLauncher launcher;
        int runs = 21;
        if (argc == 3 && std::string(argv[1]) == "--runs") {
            runs = std::atoi(argv[2]);
        } else if (argc != 1) {
            std::fprintf(stderr, "usage: %s [--runs N]\n", argv[0]);
            return 2;
        }
        if (runs < 1) {
            throw std::invalid_argument("--runs needs a number >= 1");
        }

        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        const std::string output =
            (std::filesystem::temp_directory_path() / ("startup_bench." + std::to_string(getpid())))
                .string();
        // exec to main, main to QApplication, QApplication to Show, Show to first paint done,
        // and the whole: spawn to first paint done.
        std::vector<double> toMain, toApplication, toShow, toPaint, total, rss;
        for (int run = 0; run <= runs; ++run) {
            const bench::ChildResult result =
                launcher.Run({self, "--child"}, {"QT_QPA_PLATFORM=offscreen"}, output);
            // The toolkit may write warnings before the line.
            const std::size_t line = result.output.find("milestones ");
            Milestones m;
            if (!result.Succeeded() || line == std::string::npos ||
                std::sscanf(result.output.c_str() + line, "milestones %lf %lf %lf %lf %lf",
                            &m.mainEntered, &m.applicationMade, &m.windowShown, &m.paintBegan,
                            &m.paintDone) != 5) {
                std::remove(output.c_str());
                throw std::runtime_error("the start-up did not reach the first paint:\n" +
                                         result.output);
            }
            if (run == 0) {
                continue;  // warm-up: the libraries come into the page cache
            }
            toMain.push_back(m.mainEntered - result.startTime);
            toApplication.push_back(m.applicationMade - m.mainEntered);
            toShow.push_back(m.windowShown - m.applicationMade);
            toPaint.push_back(m.paintDone - m.windowShown);
            total.push_back(m.paintDone - result.startTime);
            rss.push_back(result.peakRssKb / 1024.0);
        }
        std::remove(output.c_str());

        std::printf("start-up to first paint, QT_QPA_PLATFORM=offscreen, %d runs (medians, ms)\n\n",
                    runs);
        std::printf(
            "| spawn to first paint | spawn to main | QApplication | TForm1 built and shown | "
            "first paint | min-max of the whole | peak RSS MB |\n");
        std::printf("|---|---|---|---|---|---|---|\n");
        std::printf("| %.1f | %.1f | %.1f | %.1f | %.1f | %.1f-%.1f | %.1f |\n",
                    Median(total) * 1000, Median(toMain) * 1000, Median(toApplication) * 1000,
                    Median(toShow) * 1000, Median(toPaint) * 1000,
                    *std::min_element(total.begin(), total.end()) * 1000,
                    *std::max_element(total.begin(), total.end()) * 1000, Median(rss));
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "startup_bench: %s\n", error.what());
        return 1;
    }
}
