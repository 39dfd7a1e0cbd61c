#include "StorageWorker.h"

#include <QApplication>
#include <QEventLoop>
#include <QFontMetrics>
#include <QLocale>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <cassert>

namespace {

const QEvent::Type workDone = QEvent::Type(QEvent::registerEventType());

// What the user does to the window: held back while a command runs.
bool isInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

QString megabytes(std::uint64_t bytes)
{
    return QLocale(QLocale::Dutch, QLocale::Netherlands).toString(double(bytes) / 1e6, 'f', 1);
}

}  // namespace

StorageWorker::StorageWorker(QWidget* window) : m_window(window)
{
}

// The program ends without waiting for what runs: it is told to stop,
// which it does after the read or write it is in, and nothing waiting
// runs at all.
StorageWorker::~StorageWorker()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        for (const auto& job : m_jobs)
            job->progress->cancelled = true;
        if (m_running)
            m_running->progress->cancelled = true;
    }
    if (m_thread.joinable())
        m_thread.join();
}

// The thread runs while there is work, and ends when there is none: a
// test that forks a child of the program, which has no threads but the
// one that forked, finds none to wait for.
void StorageWorker::start(std::shared_ptr<Job> job)
{
    std::unique_lock lock(m_mutex);
    m_jobs.push_back(std::move(job));
    if (m_serving)
        return;
    m_serving = true;
    lock.unlock();
    if (m_thread.joinable())  // ended, or about to
        m_thread.join();
    try {
        m_thread = std::thread([this] { serve(); });
    } catch (...) {
        // No thread to be had (too many, no memory): the work is not
        // taken, and the next may try again.
        lock.lock();
        m_jobs.clear();
        m_serving = false;
        throw;
    }
}

void StorageWorker::serve()
{
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::lock_guard lock(m_mutex);
            if (m_stop || m_jobs.empty()) {
                m_serving = false;
                return;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
            m_running = job;
        }
        try {
            job->work(*job->progress);
        } catch (...) {
            job->error = std::current_exception();
        }
        {
            std::lock_guard lock(m_mutex);
            m_running.reset();
        }
        job->finished = true;
        if (job->waited)
            QCoreApplication::postEvent(this, new QEvent(workDone));
    }
}

void StorageWorker::post(const void* kind, Work work, std::shared_ptr<FileProgress> progress)
{
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    job->progress = std::move(progress);
    job->kind = kind;
    {
        std::lock_guard lock(m_mutex);
        // Only the newest of a kind is wanted.
        std::erase_if(m_jobs, [kind](const std::shared_ptr<Job>& waiting) { return !waiting->waited && waiting->kind == kind; });
        if (m_running && !m_running->waited && m_running->kind == kind)
            m_running->progress->cancelled = true;
    }
    start(std::move(job));
}

bool StorageWorker::run(const QString& caption, Work work)
{
    assert(!m_waiting);
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    job->progress = std::make_shared<FileProgress>();
    job->waited = true;
    {
        std::lock_guard lock(m_mutex);
        // A preview still being read is of no use once a command runs.
        for (const auto& waiting : m_jobs)
            waiting->progress->cancelled = true;
        if (m_running)
            m_running->progress->cancelled = true;
    }
    start(job);

    QEventLoop loop;
    m_loop = &loop;
    m_waited = job;
    m_waiting = true;
    qApp->installEventFilter(this);
    QTimer dialogDue;
    dialogDue.setSingleShot(true);
    connect(&dialogDue, &QTimer::timeout, this, [&] { showDialog(caption, *job); });
    dialogDue.start(dialogAfterMilliseconds);
    QTimer tick;
    connect(&tick, &QTimer::timeout, this, [&] { updateDialog(*job); });
    tick.start(100);
    // Quits when the work is done, or where the program ends meanwhile.
    if (!job->finished)
        loop.exec();
    qApp->removeEventFilter(this);
    m_waiting = false;
    m_loop = nullptr;
    m_waited.reset();
    if (m_dialog) {
        delete m_dialog;
        QApplication::restoreOverrideCursor();
    }

    if (!job->finished) {
        job->progress->cancelled = true;
        return false;
    }
    // Nothing else waits (the window asks for nothing meanwhile): the
    // thread ends now.
    bool idle = false;
    {
        std::lock_guard lock(m_mutex);
        idle = m_jobs.empty();
    }
    if (idle && m_thread.joinable())
        m_thread.join();
    if (job->error) {
        try {
            std::rethrow_exception(job->error);
        } catch (const FileCancelled&) {
            return false;
        }
    }
    return !job->progress->cancelled;
}

bool StorageWorker::idle()
{
    std::lock_guard lock(m_mutex);
    return m_jobs.empty() && !m_running;
}

bool StorageWorker::event(QEvent* event)
{
    if (event->type() != workDone)
        return QObject::event(event);
    // Told of this command's work, not of one before it that was done
    // before its loop began.
    if (m_loop && m_waited && m_waited->finished)
        m_loop->quit();
    return true;
}

// Input to the window waits until the command ends; the progress dialog,
// a window of its own, takes its own. A key taken here is taken whole, so
// that it triggers no shortcut of the window either.
bool StorageWorker::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_waiting || !isInput(event->type()))
        return false;
    // Shortcuts go to the shortcut itself: only the progress dialog's own
    // (Escape for its Cancel) are taken.
    if (event->type() == QEvent::Shortcut) {
        for (const QObject* owner = watched; owner; owner = owner->parent()) {
            if (owner == m_dialog)
                return false;
        }
        return true;
    }
    const auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != m_window)
        return false;
    if (event->type() == QEvent::ShortcutOverride)
        event->accept();
    return true;
}

// A dialog of its own, centred over the window as every dialog with a
// parent is; its caption is cut in the middle where a long name would
// make it wider than half the screen.
void StorageWorker::showDialog(const QString& caption, Job& job)
{
    auto* dialog = new QProgressDialog(m_window);
    dialog->setObjectName(QStringLiteral("progress"));
    dialog->setWindowTitle(QStringLiteral("Kladdo"));
    dialog->setCancelButtonText(QStringLiteral("Annuleren"));
    // Not modal: a window a modal dialog blocks cannot be closed, and
    // closing it must end the program. Its input is held back here.
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setMinimumDuration(0);
    dialog->setRange(0, 1000);
    const QScreen* screen = m_window->screen();
    const int widest = screen ? screen->availableGeometry().width() / 2 : 400;
    dialog->setProperty("caption", QFontMetrics(dialog->font()).elidedText(caption, Qt::ElideMiddle, widest));
    connect(dialog, &QProgressDialog::canceled, this, [progress = job.progress] { progress->cancelled = true; });
    m_dialog = dialog;
    updateDialog(job);
    // The busy cursor of the command would tell that Cancel cannot be
    // pressed either.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    dialog->show();
}

void StorageWorker::updateDialog(const Job& job)
{
    if (!m_dialog)
        return;
    if (!job.progress->cancellable && m_dialog->findChild<QPushButton*>())
        m_dialog->setCancelButton(nullptr);
    const std::uint64_t total = job.progress->total;
    const std::uint64_t done = std::min<std::uint64_t>(job.progress->done, total);
    m_dialog->setLabelText(m_dialog->property("caption").toString() + '\n' + megabytes(done) + QStringLiteral(" van ")
                           + megabytes(total) + QStringLiteral(" MB"));
    m_dialog->setValue(total > 0 ? int(done * 1000 / total) : 0);
}
