# Two entry points: `make run` shows the monitor, `make test` runs every test.
BUILD := build
CHECK := build-check
WINDOWS := build-windows
ASAN := build-asan
TSAN := build-tsan
FUZZ := build-fuzz
FUZZ_SECONDS := 60

# The version is set in CMakeLists.txt alone; the package names follow from it.
VERSION := $(shell sed -n 's/^project.battery-monitor VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
DEB := battery-monitor_$(VERSION)_amd64.deb
ZIP := battery-monitor-$(VERSION)-windows-x86_64.zip

# Tests run side by side, as many as the machine has cores; those that time sound or
# threads against the real clock closely run alone (RUN_SERIAL, in tests/).
JOBS := $(shell nproc)
CTEST := ctest --output-on-failure --timeout 900 --parallel $(JOBS)

.PHONY: run build windows dist screenshot bench test test-linux test-windows test-sanitizers test-fuzz \
  test-packages

run: build
	$(BUILD)/battery-monitor

# The program alone: the tests are built by `make test`, in folders of their own.
build:
	scripts/install-deps run
	cmake -S . -B $(BUILD) -G Ninja -DBM_TESTS=OFF
	cmake --build $(BUILD) --target battery-monitor

# The Windows program alone: build-windows/battery-monitor.exe.
windows:
	cmake -S . -B $(WINDOWS) -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake
	cmake --build $(WINDOWS)

# The Debian package and the Windows zip, into dist/.
dist:
	scripts/package

# What the program costs beside `watch -n 1 acpi -b -a` (needs root): a Markdown table.
bench: build
	scripts/install-deps bench
	bench/run

# docs/screenshot-light.png and docs/screenshot-dark.png, from the running program (needs root).
screenshot:
	scripts/screenshot

# Warnings are errors here; formatting and lint are part of the run. The first four
# steps build and test in folders of their own, side by side, each step's output shown
# whole once it is done; the Linux ctest comes last, alone: its whole-program tests
# under Wine take the .exe built before, and its recorded sound wants a quiet machine.
test:
	scripts/install-deps test
	$(MAKE) --output-sync=target -j4 test-fuzz test-packages test-windows test-sanitizers
	$(MAKE) test-linux

test-windows:
	cmake -S . -B $(WINDOWS) -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake -DBM_WERROR=ON
	cmake --build $(WINDOWS)
	$(CTEST) --test-dir $(WINDOWS)

# The whole-program tests under Wine take the .exe from test-windows.
test-linux:
	cmake -S . -B $(CHECK) -G Ninja -DBM_WERROR=ON \
	  -DBM_WINDOWS_EXE=$(CURDIR)/$(WINDOWS)/battery-monitor.exe
	cmake --build $(CHECK)
	$(CTEST) --test-dir $(CHECK)

# The unit and whole-program tests again with AddressSanitizer and UBSan; with
# ThreadSanitizer, every platform-free unit test (the library thread's among them) and
# the Linux tone devices', notice's, thread start's and doorbell's. Not lint, nor the
# Wine tests (they run the .exe, which this build does not touch), nor the recorded-sound
# tests: their 20 ms bounds are the real build's, and under ASan a tone once came out
# 33 ms too long (after a sound server restart).
test-sanitizers:
	cmake -S . -B $(ASAN) -G Ninja -DBM_WERROR=ON -DBM_SANITIZE=address,undefined
	cmake --build $(ASAN)
	$(CTEST) --test-dir $(ASAN) -E '^(lint|wine_whole_program|wine_sound_whole_program|sound_whole_program)$$'
	cmake -S . -B $(TSAN) -G Ninja -DBM_WERROR=ON -DBM_SANITIZE=thread
	cmake --build $(TSAN) --target core_tests linux_tests
	$(TSAN)/tests/core_tests
	$(TSAN)/tests/linux_tests --gtest_filter='*AlsaTone*:*PulseTone*:Notice*:StartThread*:Doorbell*'

# A short bounded run of each fuzzer, on a copy of the saved corpus. An input that
# crashes one is saved in $(FUZZ)/crashes/, which anyone may write: the power fuzzer
# works on files as nobody, and is still nobody when a crash stops it.
test-fuzz:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ) -G Ninja -DBM_FUZZ=ON -DBM_TESTS=ON
	cmake --build $(FUZZ) --target power_status_fuzz console_fuzz
	mkdir -p $(FUZZ)/crashes && chmod 1777 $(FUZZ)/crashes
	for target in power_status_fuzz console_fuzz; do \
	  rm -rf $(FUZZ)/corpus-$$target && cp -r fuzz/corpus/$$target $(FUZZ)/corpus-$$target && \
	  $(FUZZ)/fuzz/$$target -max_total_time=$(FUZZ_SECONDS) -timeout=10 \
	    -artifact_prefix=$(FUZZ)/crashes/ $(FUZZ)/corpus-$$target fuzz/corpus/$$target || exit 1; \
	done

# The packages: lintian on the .deb, a second build elsewhere that must give the same
# bytes, and the packages unpacked, inspected and started.
# lintian leaves a file of its own in TMPDIR at every run: it is kept in dist, and removed.
test-packages: dist
	rm -rf dist/lintian-tmp && mkdir dist/lintian-tmp
	TMPDIR=$(CURDIR)/dist/lintian-tmp lintian --fail-on error,warning --display-info \
	  dist/$(DEB) >dist/lintian.txt || { cat dist/lintian.txt; exit 1; }
	rm -rf dist/lintian-tmp
	cat dist/lintian.txt
	! grep -q hardening- dist/lintian.txt
	scripts/package build-again/dist build-again/package
	cmp dist/$(DEB) build-again/dist/$(DEB)
	cmp dist/$(ZIP) build-again/dist/$(ZIP)
	python3 tests/e2e/test_packages.py -v --deb dist/$(DEB) --zip dist/$(ZIP)
