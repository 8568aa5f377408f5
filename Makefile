# A thin front for the CMake presets. Every target first installs the Debian packages that are missing.

JOBS ?= $(shell nproc)
PYTHON ?= $(or $(Python3_EXECUTABLE),/usr/bin/python3)
FUZZ_SECONDS ?= 10
LOAD_SECONDS ?= 120

configure = cmake --preset $(1) -DPython3_EXECUTABLE=$(PYTHON) --log-level=WARNING >/dev/null
compile = $(call configure,$(1)) && cmake --build --preset $(1) -j $(JOBS)
check = ctest --preset $(1) -j $(JOBS)
# `make serve HOST=file`: taken from the command line only, since some shells keep the machine's name in HOST.
serve_host = $(if $(filter command line,$(origin HOST)),--host '$(HOST)')

.PHONY: build test sanitize load fuzz bench lint format demo serve packages clean

build: packages
	@$(call compile,release)

test: build
	@$(call check,release)

sanitize: packages
	@$(call compile,asan) && $(call check,asan)
	@$(call compile,tsan) && $(call check,tsan)

load: build
	@XERA_LOAD_SECONDS=$(LOAD_SECONDS) ctest --preset release -R '^python:test_load$$'

fuzz: packages
	@$(call compile,fuzz) --target fuzzers
	@tools/fuzz.sh build/variants/fuzz $(FUZZ_SECONDS)

bench: build
	@cmake --build --preset release -j $(JOBS) --target benchmarks
	@$(PYTHON) tools/bench.py build

lint: packages
	@$(PYTHON) tools/lint.py --jobs $(JOBS)

format: packages
	@$(PYTHON) tools/lint.py --fix --format-only

demo: build
	@PYTHONPATH=build/python:sim XERA_BUILD=$(CURDIR)/build $(PYTHON) sim/demo.py

serve: build
	@PYTHONPATH=build/python:sim XERA_BUILD=$(CURDIR)/build exec $(PYTHON) sim/daemon/serve.py $(serve_host)

packages:
	@tools/install-packages.sh packages.txt

clean:
	rm -rf build
