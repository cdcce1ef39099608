# Two entry points: `make run` shows the monitor, `make test` runs every test.
BUILD := build
CHECK := build-check

.PHONY: run test build

run:
	scripts/install-deps run
	cmake -S . -B $(BUILD) -G Ninja
	cmake --build $(BUILD)
	$(BUILD)/battery-monitor

build:
	scripts/install-deps run
	cmake -S . -B $(BUILD) -G Ninja
	cmake --build $(BUILD)

# Warnings are errors here, and formatting and lint are part of the test run.
test:
	scripts/install-deps test
	cmake -S . -B $(CHECK) -G Ninja -DBM_WERROR=ON
	cmake --build $(CHECK)
	ctest --test-dir $(CHECK) --output-on-failure
