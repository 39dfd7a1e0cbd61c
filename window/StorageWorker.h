#pragma once

#include "FileProgress.h"

#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QString>

#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class QEventLoop;

class QWidget;

// The one thread that reads and writes picture files for the window, so
// that the window never waits on storage. A command waits for its work in
// an event loop of its own: the window keeps painting, while its input is
// held back until the command ends, so that one handler still runs to its
// end before the next begins. Work that takes longer than half a second
// shows a progress dialog whose Cancel stops it between two reads or
// writes. Closing the window ends the program at once: the work is
// cancelled and the thread ended as the window goes, after the read or
// write it is in; a save into the existing file itself, which cannot be
// undone once begun, runs to its end first.
class StorageWorker : public QObject {
    Q_OBJECT

public:
    using Work = std::function<void(FileProgress& progress)>;

    explicit StorageWorker(QWidget* window);
    ~StorageWorker() override;

    // Runs `work` on the thread and waits for it; `caption` ("Openen: x")
    // is what the progress dialog says. True when it ran to its end; false
    // where it was cancelled, or the program is ending (then it may still
    // run: the work must hold what it uses). What it throws is thrown on
    // here, but for FileCancelled. Only from the window's thread, and never
    // while another runs.
    bool run(const QString& caption, Work work);

    // Runs `work` on the thread after what waits, without waiting for it;
    // `progress` may cancel it, and so does a newer one of the same `kind`
    // (the open dialog's preview), or a command. What it throws is dropped.
    void post(const void* kind, Work work, std::shared_ptr<FileProgress> progress);

    // Whether a command waits for its work.
    bool busy() const { return m_waiting; }
    // For the tests: whether nothing runs or waits to run.
    bool idle();

    // For the tests: the progress dialog while one is up.
    QProgressDialog* progressDialog() const { return m_dialog.data(); }

    // How long a command runs before its progress dialog shows.
    static constexpr int dialogAfterMilliseconds = 500;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Job {
        Work work;
        std::shared_ptr<FileProgress> progress;
        std::exception_ptr error;
        bool waited = false;  // a command's, which is told when it is done
        const void* kind = nullptr;  // a posted one's
        std::atomic<bool> finished{false};
    };

    void start(std::shared_ptr<Job> job);
    void serve();
    void showDialog(const QString& caption, Job& job);
    void updateDialog(const Job& job);

    QWidget* m_window;
    std::mutex m_mutex;
    std::deque<std::shared_ptr<Job>> m_jobs;  // guarded by m_mutex
    std::shared_ptr<Job> m_running;           // guarded by m_mutex
    bool m_stop = false;                      // guarded by m_mutex
    bool m_serving = false;                   // guarded by m_mutex: the thread takes what comes
    bool m_waiting = false;
    QEventLoop* m_loop = nullptr;
    std::shared_ptr<Job> m_waited;  // the command's work, while its loop runs
    QPointer<QProgressDialog> m_dialog;
    std::thread m_thread;
};
