// Process life and registries: lookups, repeated entries, failed starts,
// bounded stop, the guard's relock check, lookups that fail without ending
// anything.
#include <sys/socket.h>
#include <netinet/in.h>

#include <thread>

#include "AUHost/AUHostClock.h"
#include "ProcessFixture.h"
#include "SchemeInterface/SchemeObj.h"

namespace tlv_test {
namespace {

using namespace std::chrono_literals;
using tlv::SchemeInterface;

// Starts processes through the fixture and checks how they are registered, found, stopped and
// destroyed. Several tests keep the executer busy with an endless loop; it ends only when the test
// moves the shared AUHostClock past the process's maximum duration, so that step has to come
// before anything that joins the executer. The last test needs no process and works on a bare
// interpreter.
class RegistryTest : public ProcessTest {};

TEST_F(RegistryTest, LookupsFindProcessesOrRaiseTheLookupError) {
  SchemeInterface* first = startProcess("same name");
  SchemeInterface* second = startProcess("same name");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(SchemeInterface::I("same name"), second) << "a later process with the name replaces the entry";
  // The literal 0 is an int, so this picks the lookup by index; the replaced name entry has not
  // removed the first process from the list.
  EXPECT_EQ(SchemeInterface::I(0), first);
  EXPECT_EQ(SchemeInterface::I(first->getInterpreter()), first);
  EXPECT_EQ(SchemeInterface::I(second->getInterpreter()), second);

  struct failing {
    std::function<void()> lookup;
    const char* why;
  };
  // The argument types choose the overload, hence the explicit string and casts. The address 0x10
  // belongs to no interpreter, so a lookup that read through it would crash instead of raising the
  // error.
  const failing rows[] = {
      {[] { SchemeInterface::I(-1); }, "negative index"},
      {[] { SchemeInterface::I(static_cast<int>(SchemeInterface::instanceCount())); }, "index equal to the size"},
      {[] { SchemeInterface::I(std::string("no such process")); }, "unknown name"},
      {[] { SchemeInterface::I(reinterpret_cast<scheme*>(0x10)); }, "unknown interpreter"},
      {[] { SchemeInterface::I(pthread_self()); }, "the test thread is no executer"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    try {
      r.lookup();
      // ADD_FAILURE does not throw, so the remaining rows still run; an exception of another type
      // would leave the loop and fail the test.
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Error: SchemeInterface does not exist");
    }
  }
}

// Called on the executer's thread, so pthread_self() names the process evaluating the request; the
// answer is #t only if that process owns the interpreter passed in.
cell* own_process_by_thread(scheme* sc, cell*) {
  return SchemeInterface::I(pthread_self())->getInterpreter() == sc ? sc->T : sc->F;
}

TEST_F(RegistryTest, ExecuterFindsItsOwnProcessByThread) {
  SchemeInterface* p =
      startProcess("test process", false, [](SchemeInterface& q) { q.addForeignFunc("test:mine", own_process_by_thread); });
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(client(p)->eval("(test:mine)").value_or(""), "#t");
}

TEST_F(RegistryTest, RepeatedEntriesAreStoppedOnce) {
  SchemeInterface* p = startProcess();
  ASSERT_NE(p, nullptr);
  SchemeInterface::appendInstance(p);
  SchemeInterface::appendInstance(p);
  // The same process comes up more than once here, so stop() has to accept a repeated call.
  for (SchemeInterface* q : SchemeInterface::instances()) q->stop();
  EXPECT_FALSE(p->isRunning());
  EXPECT_EQ(p->getInterpreter(), nullptr) << "shut down once";
  EXPECT_EQ(SchemeInterface::I(0), p) << "entries outlive stop";
}

TEST_F(RegistryTest, FailedStartLeavesNothingRegisteredAndIsFreed) {
  int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(blocker, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname below reads back which one it was.
  a.sin_port = 0;
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Listening, not just binding, keeps the port taken on Linux even against a socket that sets
  // SO_REUSEADDR.
  ASSERT_EQ(::listen(blocker, 1), 0);
  socklen_t len = sizeof a;
  getsockname(blocker, reinterpret_cast<sockaddr*>(&a), &len);
  tlv::ProcessOptions o;
  o.bindAddress = "127.0.0.1";
  o.loadLibraries = false;
  {
    // The inner scope destroys the process while the blocker still holds the port; an entry left
    // in the registry would then point at a dead object.
    SchemeInterface p(resources.string(), "blocked", ntohs(a.sin_port), o);
    EXPECT_FALSE(p.start());
    EXPECT_FALSE(p.isRunning());
    EXPECT_EQ(SchemeInterface::instanceCount(), 0u);
  }
  ::close(blocker);
}

TEST_F(RegistryTest, StopIsBoundedWhileAnEvaluationRuns) {
  SchemeInterface* p = startProcess();
  ASSERT_NE(p, nullptr);
  auto c = client(p);
  // Only sends: waiting for the reply would block, since the loop never finishes by itself.
  ASSERT_TRUE(c->request("(let loop () (loop))"));
  // Gives the executer time to pick up the request; otherwise it might not be busy yet when
  // checked below.
  std::this_thread::sleep_for(50ms);
  p->stop();  // returns although the evaluation has no end on a still clock
  EXPECT_TRUE(p->isExecuterBusy());
  // The deadline ends the evaluation; the executer then shuts the
  // interpreter down and the fixture's destructor joins it.
  tlv::AUHostClock::TIME.fetch_add(p->getMaxDuration() + 1);
  for (int i = 0; i < 1000 && p->isExecuterBusy(); i++) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(p->isExecuterBusy());
}

TEST_F(RegistryTest, RelockedGuardDropsTheTaskWithANotification) {
  SchemeInterface* p = startProcess();
  ASSERT_NE(p, nullptr);
  tlv::Guard& g = tlv::ProcessTestAccess::guard(*p);
  // This thread already holds the guard when it creates the task, so the lock taken inside would
  // be a second one by the same thread. The task has to be dropped with a message, and the queue
  // stay empty.
  g.lock();
  p->createSchemeTask(new std::string("(car 1)"), "TEST", tlv::EVAL_SILENT);
  g.unlock();
  EXPECT_TRUE(LogCapture::get().waitFor("Thread trying to relock creating scheme task. Potential deadlock. Dropping Task!"));
  EXPECT_EQ(tlv::ProcessTestAccess::queued(*p), 0u);
}

TEST_F(RegistryTest, PayloadOfAnUnknownInterpreterReportsInsteadOfThrowing) {
  scheme* orphan = scheme_init_new();
  ASSERT_NE(orphan, nullptr);
  {
    // Destructors are noexcept by default, so a lookup error escaping from this one would end the
    // whole test program. The scope makes it run before scheme_free, while the interpreter still
    // exists.
    tlv::SchemeObj payload(orphan, orphan->NIL, orphan->global_env);
  }  // its destructor finds no process
  EXPECT_TRUE(LogCapture::get().waitFor("Error: SchemeInterface does not exist"));
  scheme_free(orphan);
}

TEST_F(RegistryTest, DestroyingAProcessReleasesTasksNeverRun) {
  SchemeInterface* p = startProcess();
  ASSERT_NE(p, nullptr);
  auto c = client(p);
  ASSERT_TRUE(c->request("(let loop () (loop))"));
  std::this_thread::sleep_for(50ms);
  // These queue up behind the endless loop and are never evaluated, so their heap texts have to be
  // released by the process's destruction.
  for (int i = 0; i < 10; i++) p->createSchemeTask(new std::string("(+ 1 2)"), "TEST", tlv::EVAL_SILENT);
  p->stop();
  // Must precede processes.clear(): on a still clock the loop has no end and the join would wait
  // forever.
  tlv::AUHostClock::TIME.fetch_add(p->getMaxDuration() + 1);
  processes.clear();  // joins the executer; the leak checker sees the ten texts freed
}

TEST(ListHelpers, DeleteMemberKeepsTheRestThenTheReversedPrefix) {
  scheme* sc = scheme_init_new();
  ASSERT_NE(sc, nullptr);
  // Builds from the last number to the first because cons adds at the front: 5, then 4, down to 1
  // gives (1 2 3 4 5).
  auto list = [&](std::initializer_list<int> xs) {
    cell* l = sc->NIL;
    for (auto it = std::rbegin(xs); it != std::rend(xs); ++it) l = cons(sc, mk_integer(sc, *it), l);
    return l;
  };
  struct row {
    int item;
    const char* expected;
    bool member;
    const char* why;
  };
  // For item 3 the elements passed on the way, 1 and 2, come out reversed as (2 1) behind the rest
  // (4 5), giving (4 5 2 1). With no match there is no rest, and all five come back reversed.
  const row rows[] = {
      {3, "(4 5 2 1)", true, "after the match, then the elements before it reversed"},
      {1, "(2 3 4 5)", true, "the first element"},
      {9, "(5 4 3 2 1)", false, "no match: the whole list reversed"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.why);
    cell* l = list({1, 2, 3, 4, 5});
    cell* item = mk_integer(sc, r.item);
    EXPECT_EQ(SchemeInterface::findMemberFromList(sc, item, l), r.member);
    std::string text;
    SchemeInterface::printSchemeCell(sc, text, SchemeInterface::deleteMemberFromList(sc, item, l), false, true);
    EXPECT_EQ(text, r.expected);
  }
  scheme_free(sc);
}

}  // namespace
}  // namespace tlv_test
