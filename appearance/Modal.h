// SPDX-License-Identifier: MIT
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <optional>
#include <type_traits>
#include <utility>

// The one way the program waits for a window: a coroutine awaits a signal of
// it, and the event loop runs on. No window runs an event loop of its own,
// so a question never resumes other coroutines on its stack.
//
//     const std::optional<int> result = co_await Modal::signalOrGone(box, &QDialog::finished);
//
// The wait ends with the signal's argument (`true` for a signal without one)
// or empty (`false`) when the window is destroyed first: no coroutine waits
// for a window that is gone. The awaiting coroutine resumes from the event
// loop once the window's own handling of the click has returned, never
// inside it.
namespace Modal {

template <typename... Args> struct SignalResult;
template <> struct SignalResult<>
{
    using type = bool;
};
template <typename Arg> struct SignalResult<Arg>
{
    using type = std::optional<std::remove_cvref_t<Arg>>;
};

template <typename Sender, typename Class, typename... Args> class SignalOrGone
{
    static_assert(sizeof...(Args) <= 1, "a window's answer is one value at most");

public:
    using Result = typename SignalResult<Args...>::type;

    SignalOrGone(Sender* sender, void (Class::*signal)(Args...))
        : m_sender(sender), m_signal(signal)
    {
    }
    // Moved only before the wait begins, as co_await may move the awaiter
    // it is given.
    SignalOrGone(SignalOrGone&& other) noexcept
        : m_sender(std::move(other.m_sender)), m_signal(other.m_signal)
    {
        Q_ASSERT(!other.m_awaiting);
    }
    SignalOrGone(const SignalOrGone&) = delete;
    SignalOrGone& operator=(const SignalOrGone&) = delete;
    SignalOrGone& operator=(SignalOrGone&&) = delete;
    ~SignalOrGone()
    {
        QObject::disconnect(m_fired);
        QObject::disconnect(m_gone);
    }

    bool await_ready() const noexcept { return m_sender.isNull(); }
    void await_suspend(std::coroutine_handle<> awaiting)
    {
        m_awaiting = awaiting;
        m_fired = QObject::connect(m_sender.data(), m_signal, &m_context, [this](Args... args) {
            if constexpr (sizeof...(Args) == 0)
                m_result = true;
            else
                m_result.emplace(args...);
            settle();
        });
        m_gone = QObject::connect(m_sender.data(), &QObject::destroyed, &m_context,
                                  [this] { settle(); });
    }
    Result await_resume() { return std::move(m_result); }

private:
    void settle()
    {
        QObject::disconnect(m_fired);
        QObject::disconnect(m_gone);
        // Queued on an object of the awaiter's own: should the waiting frame
        // go first, the resumption goes with it.
        QMetaObject::invokeMethod(
            &m_context, [awaiting = m_awaiting] { awaiting.resume(); }, Qt::QueuedConnection);
    }

    QPointer<Sender> m_sender;
    void (Class::*m_signal)(Args...);
    QObject m_context;
    QMetaObject::Connection m_fired;
    QMetaObject::Connection m_gone;
    std::coroutine_handle<> m_awaiting;
    Result m_result{};
};

// Awaits `signal` of `sender`, or the sender's end.
template <typename Sender, typename Class, typename... Args>
SignalOrGone<Sender, Class, Args...> signalOrGone(Sender* sender, void (Class::*signal)(Args...))
{
    static_assert(std::is_base_of_v<Class, Sender>);
    return {sender, signal};
}

// Completes once `window` is no longer shown (hidden, closed or destroyed);
// at once when it is not shown now.
inline QCoro::Task<> hidden(QWidget* window)
{
    const QPointer<QWidget> shown(window);
    while (shown && shown->isVisible()) {
        QWindow* handle = shown->windowHandle();
        if (!handle)
            co_return;
        co_await signalOrGone(handle, &QWindow::visibleChanged);
    }
}

} // namespace Modal
