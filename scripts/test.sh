#!/usr/bin/env bash
# Installs what is missing, builds Talvoro and runs every test: the whole suite
# in a release build, the interpreter's and processes' tests again under
# AddressSanitizer with UBSan, and the threaded ones under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# JACK's registry has room for eight servers, and a server that was killed or
# crashed keeps its place there. With no JACK server running, what such
# servers left is removed, so that the tests' own servers find room.
if ! grep -qsxE 'jackd|jackdbus' /proc/[0-9]*/comm; then
  rm -f /dev/shm/jack-shm-registry /dev/shm/jack-"$(id -u)"-* /dev/shm/jack_sem."$(id -u)"_*
fi

jobs=$(nproc)
build() {   # build DIR [cmake options...]; $targets, when set, limits what is built
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" ${targets:+--target $targets}
}

# The sanitizer builds compile while the run before them tests, on the time
# that run leaves idle (its tests wait on real-time devices, replies and
# JACK servers): at idle priority, so the tests' threads always come first
# and keep the timing they have on a machine of their own. A build runs in a
# session of its own, so that it can be stopped whole; where the kernel
# shares the processor out by session (autogroups), that session's share is
# the least there is. A build's output goes to its log, shown when it is done.
idle=(chrt --idle 0)
"${idle[@]}" true 2>/dev/null || idle=(nice -n 19)
background=""
trap '[ -z "$background" ] || kill -- -"$background" 2>/dev/null || true' EXIT
build_behind() {   # build_behind DIR [cmake options...]: build starts, not awaited
  mkdir -p "$1"
  setsid "${idle[@]}" bash -c "set -euo pipefail
    if [ -w /proc/self/autogroup ]; then echo 19 >/proc/self/autogroup || true; fi
    $(declare -f build); jobs=$jobs targets='${targets:-}' build \"\$@\"" \
    build "$@" >"$1/test-build.log" 2>&1 &
  background=$!
}
await_build() {   # await_build DIR: the build started last is done, its log shown
  local status=0
  wait "$background" || status=$?
  background=""
  cat "$1/test-build.log"
  if [ "$status" -ne 0 ]; then echo "test.sh: the build in $1 failed" >&2; exit 1; fi
}

# Every build keeps line tables only (-g1): reports and profiles still name
# files and lines, and it builds a good deal faster than full debug info.
# The ThreadSanitizer build optimises less (-O1): it compiles a good deal
# faster, and its reports keep more of the call stacks.
release=()
debug=()
threads=()
for lang in C CXX OBJC OBJCXX; do
  release+=("-DCMAKE_${lang}_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
  debug+=("-DCMAKE_${lang}_FLAGS_DEBUG=-g1")
  threads+=("-DCMAKE_${lang}_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG")
done
# The release run takes every test on its own, and each program whole but
# those that the AddressSanitizer run takes whole ("whole-repeat"): their
# tests have all run on their own here, and together in one process there.
# The AddressSanitizer build makes only the programs its tests run, behind
# the release run; its run takes each program whole, once.
build build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${release[@]}"
targets=sanitize_programs \
build_behind build-asan -DCMAKE_BUILD_TYPE=Debug -DTLV_SANITIZE=address "${debug[@]}"
ctest --test-dir build --output-on-failure -LE whole-repeat -j "$jobs"
await_build build-asan

# Under ThreadSanitizer: the collector's tests (the weak symbol table and the
# release of large texts at the flip among them), the interpreter's names
# and argument lists read from another thread, the evaluator's use of the
# clock from another thread, the processes' executer and server threads, the
# release callable and memory zones that other threads reach, the main
# thread's work queue, the graph, its natives, note tasks, mixers and
# players that the render, queue and executer threads share, the native
# compiler with the run-time library its code calls from any thread, the
# object bridge, whose objects the collector releases off the executer, and
# that compiled code messages from any thread, OSC and MIDI input, which
# their own threads hand to processes, two interpreters drawing into one
# bitmap and changing one path, a drawing task, a native and the repaint
# on one canvas, and the plug-ins' parameters, notes,
# functions, sample loads and spectra set from other threads while they
# render, also through their shared objects, and the recordings, spectra,
# shared counters and channel maps fetched and set while units render; the
# bridge's port messages, arriving on its thread while processes send them
# and read the dictionary that the audio hand-over changes; and audio
# capture and speech, whose rings the render thread shares with a
# capture's writer thread and the speech thread, and a capture a device
# change ends. (The GM
# synth's tests are left out: FluidSynth's OpenMP runtime is not instrumented
# and reports its own internals.) Two tests are left out too: they churn the
# collector for longer than their reply waits allow under the sanitizer's
# slowdown (the other runs keep them). So is the MIDI back ends' program
# (midi_backend_tests), whose tests go through a JACK server: a timer-driven
# server drops a client slowed down this much beside others (they were left
# out so while they ran beside other tests, and were not tried alone since).
# (The audio device's JACK tests run alone, so they stay.)
# Only the programs of those tests are built, behind the AddressSanitizer
# run, and each runs whole, once, with its chosen tests; the interpreter's
# program, the longest by far, runs as its three parts at once instead.
programs=(scheme_tests process_tests auhost_tests schedule_sound_tests audiounit_tests rtaudio_tests units_tests
  native_tests memzone_tests mainthread_tests jit_tests compiler_native_tests compiler_setup_tests
  compiled_code_runtime_tests objcbridge_tests osc_tests midirouter_tests graphics_tests
  aukit_tests pluginhost_tests custom_plugins_tests sampler_tests data_plugins_tests signal_plugins_tests
  capture_tests speech_tests audio_data_tests)
suites=(NamesLock HeapTest GrowthTest ObjectReleaseTest HeapShutdown HeapExhaustion InitLifecycle InitTest ExecuterTest
  ProtocolTest RegistryTest ScheduledCallbackTest TaskQueueTest ClockNativesTest GraphTest RtAudioJackTest
  ReleaseCallableTest MemoryZoneTest MainThreadTest GraphNativesTest NoteTasksTest UnitNativesTest
  ScheduleSoundTest MixerTest MixerInAGraph ScheduledSoundPlayer AudioFilePlayer PlayersInAGraph JITEngineTest
  CompilerNativesTest CompilerSetupTest CompiledCodeRuntimeTest CompiledCodeDictionaryTest BridgeRuntimeTest
  MessageNativesTest ConversionNativesTest CompiledCodeTest OSCCodecTest OSCServerTest InputTest RouterSendTest
  CompiledObjCTest CompiledObjCThreadTest SharedDrawingTest CanvasThreads PluginInAGraph CustomThreads SamplerThreads
  AudioCaptureTest AudioCaptureRingTest SpeechTest AudioDataTest)
chosen="ErrorTest.Deadline*:HostileInput.Symbols*:HostileInput.Temporary*"
chosen+=":RouterNativesTest.TheReceivingProcessChangesWhileInputFlows"
chosen+=":PluginUnit.ParameterSetsDuringRendersReachWholeSlices"
chosen+=":InstrumentUnitTest.NotesQueuedFromAnotherThreadAllLandWhileItRenders"
chosen+=":SpectralProcessorTest.ProcessorsMadeOnSeveralThreadsAtOnceEachWork"
chosen+=":Record.FetchesWhileRecording:Analysis.SizeChangesAndFetchesWhileRendering:Timer.SetsWhileRendering"
chosen+=":ChannelRouter.MapChangedWhileRenderingRoutesWholeSlices"
chosen+=":PortMessageTest.MessagesArriveWhileProcessesSendAndReadTheDictionary"
for suite in "${suites[@]}"; do chosen+=":$suite.*"; done
chosen+="-ConversionNativesTest.PartialResultsSurviveCollectionsWhileAnElementIsConverted"
chosen+=":CompiledCodeTest.CallbackKeepsTheNativesArgumentsFromTheCollector"
parted=(scheme_tests)
whole=$(IFS='|'; echo "^(${programs[*]})\.whole\$")
parts=$(IFS='|'; echo "^(${parted[*]})\.part[0-9]+\$")

# The AddressSanitizer run, with the ThreadSanitizer build behind it.
targets="${programs[*]}" \
build_behind build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTLV_SANITIZE=thread "${threads[@]}"
ctest --test-dir build-asan --output-on-failure -L sanitize-whole -j "$jobs"
await_build build-tsan
GTEST_FILTER="$chosen" \
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/support/tsan.supp" \
  ctest --test-dir build-tsan --output-on-failure -R "$whole|$parts" \
        -E "$(IFS='|'; echo "^(${parted[*]})\.whole\$")" -j "$jobs"
