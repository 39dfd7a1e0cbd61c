// The longest time the window's event loop goes unanswered while Kladdo
// opens a BMP file, shows it in a window made larger (1600 x 1200) until
// all it shows is read, then saves it unchanged, from storage whose every
// read or write takes a given time: a timer asks every 5 ms, and the
// longest gap between its answers is the stall. The storage is slowed
// through the file code's seam.
//
//     ui_stall MILLISECONDS_PER_CALL WIDTH HEIGHT
//
// prints "open <seconds taken> <longest stall>" and the same for "grow"
// and "save".
#include "Application.h"
#include "PictureHistory.h"
#include "SystemCalls.h"
#include "TPictureDialog.h"
#include "unit1.h"

#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <optional>

namespace {

struct Measure {
    double seconds = 0;
    double longestStall = 0;
};

// Until `command` has returned and `over` holds.
Measure measure(const std::function<void()>& command, const std::function<bool()>& over = [] { return true; })
{
    QElapsedTimer clock;
    QElapsedTimer sinceTick;
    qint64 longest = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, sinceTick.restart());
    });
    bool done = false;
    QTimer::singleShot(20, [&] {
        clock.start();
        command();
        done = true;
    });
    sinceTick.start();
    tick.start(5);
    while (!done || !over())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    longest = std::max(longest, sinceTick.elapsed());
    return {clock.elapsed() / 1000.0, longest / 1000.0};
}

}  // namespace

int main(int argc, char** argv)
{
    Application application(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: ui_stall MILLISECONDS_PER_CALL WIDTH HEIGHT\n");
        return 2;
    }
    const long delay = std::atol(argv[1]) * 1000;
    QTemporaryDir folder;
    const QString source = folder.filePath("picture.bmp");
    QImage picture(std::atoi(argv[2]), std::atoi(argv[3]), QImage::Format_RGB32);
    picture.fill(Qt::blue);
    picture.save(source, "BMP");
    Application::errorDialog = [](const QString&, const QString& text) {
        std::fprintf(stderr, "%s\n", qPrintable(text));
        return Application::Answer::Ok;
    };
    TPictureDialog::answer = [&](TPictureDialog& dialog) -> std::optional<QString> {
        return dynamic_cast<TOpenPictureDialog*>(&dialog) ? source : folder.filePath("saved.bmp");
    };
    TForm1 form;
    Form1 = &form;
    form.show();
    syscalls::setInjector([delay](syscalls::Call call) {
        const bool slow = call == syscalls::Call::Pread || call == syscalls::Call::Read || call == syscalls::Call::Write;
        return syscalls::Fault{0, -1, slow ? delay : 0};
    });
    const Measure open = measure([&] { form.MenuItem2Click(); });
    std::printf("open %.2f s, longest stall %.3f s\n", open.seconds, open.longestStall);
    const Measure grow = measure(
        [&] {
            form.resize(1600, 1200);
            form.PaintBox1->repaint();
        },
        [&] { return !unit1History().current().Canvas.awaiting(); });
    std::printf("grow %.2f s, longest stall %.3f s\n", grow.seconds, grow.longestStall);
    const Measure save = measure([&] { form.MenuItem3Click(); });
    std::printf("save %.2f s, longest stall %.3f s\n", save.seconds, save.longestStall);
    syscalls::setInjector(nullptr);
    return 0;
}
