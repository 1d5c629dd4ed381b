#include "platform/thread.hpp"

#include <pthread.h>

#include <system_error>

namespace morvel::platform {

struct NamedThread::Impl {
  pthread_t handle{};
  bool joinable = false;
  std::string name;
  std::function<void()> body;
};

namespace {
void* run(void* arg) {
  auto* impl = static_cast<NamedThread::Impl*>(arg);
  // Linux keeps at most 15 characters of a thread name.
  std::string name = impl->name.substr(0, 15);
  ::pthread_setname_np(::pthread_self(), name.c_str());
  impl->body();
  return nullptr;
}
}  // namespace

NamedThread::NamedThread(std::string name, std::size_t stack_size, std::function<void()> body)
    : m_impl(std::make_unique<Impl>()) {
  m_impl->name = std::move(name);
  m_impl->body = std::move(body);
  pthread_attr_t attr;
  ::pthread_attr_init(&attr);
  if (stack_size > 0) ::pthread_attr_setstacksize(&attr, stack_size);
  int e = ::pthread_create(&m_impl->handle, &attr, run, m_impl.get());
  ::pthread_attr_destroy(&attr);
  if (e != 0) throw std::system_error(e, std::generic_category(), "pthread_create");
  m_impl->joinable = true;
}

NamedThread::NamedThread(NamedThread&&) noexcept = default;
NamedThread& NamedThread::operator=(NamedThread&& o) noexcept {
  if (this != &o) {
    join();
    m_impl = std::move(o.m_impl);
  }
  return *this;
}

NamedThread::~NamedThread() { join(); }

void NamedThread::join() {
  if (!m_impl || !m_impl->joinable) return;
  ::pthread_join(m_impl->handle, nullptr);
  m_impl->joinable = false;
}

std::string current_thread_name() {
  char buf[64] = {};
  if (::pthread_getname_np(::pthread_self(), buf, sizeof buf) != 0) return {};
  return buf;
}

}  // namespace morvel::platform
