// SPDX-License-Identifier: MIT
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <coroutine>
#include <optional>
#include <type_traits>
#include <utility>

// Waits for a signal of an object that may go away meanwhile:
//
//     const std::optional<int> result = co_await Await::signalOrGone(box, &QDialog::finished);
//
// The wait ends with the signal's argument (`true` for a signal without one)
// or empty (`false`) when the object is destroyed first: no coroutine waits
// for an object that is gone. The awaiting coroutine resumes from the event
// loop once the sender's own handling has returned, never inside it.
namespace Await {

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

} // namespace Await
