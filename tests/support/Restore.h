#pragma once

#include <utility>

// Puts a hook that a test replaces (the colour dialog, the file dialogs,
// the error dialog) back as it was when the scope ends, however the test
// ends.
template <class Hook>
class Restore {
public:
    explicit Restore(Hook& hook) : m_hook(hook), m_saved(hook) {}
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;
    ~Restore() { m_hook = std::move(m_saved); }

private:
    Hook& m_hook;
    Hook m_saved;
};
