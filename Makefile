# The two commands of the README. Each installs what is missing, then builds.
# make run serves the board as a web page and shows it in the terminal too; it
# builds and installs only what that needs. make test builds and installs the
# rest: the tests, their tools and their packages.
.PHONY: run test deps host cm0 asan bench coverage debug

# JOBS=N: at most N jobs at once in the builds and in ctest. Unset, the builds
# take Ninja's default and ctest one job a core.
JOBS ?=
BUILD_JOBS = $(if $(JOBS),-j$(JOBS))
TEST_JOBS = -j$(if $(JOBS),$(JOBS),$$(nproc))

# The image first: the host build charges the native engine the image's own
# cycles, from a table it makes by running both (tools/calibrate).
define build_cm0
	@cmake --preset cm0 >/dev/null
	@cmake --build --preset cm0 $(BUILD_JOBS)
endef

deps:
	@tools/install-deps

host: deps
	$(build_cm0)
	@cmake --preset host >/dev/null
	@cmake --build --preset host $(BUILD_JOBS)

cm0: deps
	$(build_cm0)

# vboard_run: the vboard program, the page it serves and the native engine's
# table of cycles; no test program. The shell's process id, which the exec
# gives to vboard, is kept for make debug.
run:
	@tools/install-deps --run
	$(build_cm0)
	@cmake --preset host >/dev/null
	@cmake --build --preset host --target vboard_run $(BUILD_JOBS)
	@echo build/host/bin/vboard serve --show $(ARGS)
	@echo $$$$ >build/host/make-run.pid; exec build/host/bin/vboard serve --show $(ARGS)

# gdb joins the board make run started from this tree, named by its process
# id: another vboard (a scenario, another tree's board) is never taken for it.
debug:
	@tools/install-deps --debug
	@pid=$$(cat build/host/make-run.pid 2>/dev/null); exe=$$(readlink /proc/$$pid/exe 2>/dev/null); \
	if [ -z "$$pid" ] || [ -z "$$exe" ] || [ "$${exe% (deleted)}" != "$(realpath build/host/bin/vboard)" ]; then \
	  echo "make debug: no board of make run is running from this tree" >&2; exit 2; \
	fi; \
	echo gdb -p $$pid $(ARGS); exec gdb -p $$pid $(ARGS)

# The image's budget runs beside ctest (it takes one core for about 15 s) and
# is printed after it; either failing fails make test.
test: host
	@tools/budget build/cm0 >build/budget.txt 2>&1 & budget=$$!; \
	ctest --preset host $(TEST_JOBS); tests=$$?; \
	wait $$budget; budget=$$?; \
	echo tools/budget build/cm0; cat build/budget.txt; \
	[ $$tests -eq 0 ] && [ $$budget -eq 0 ]

asan: deps cm0
	@cmake --preset host-asan >/dev/null
	@cmake --build --preset host-asan $(BUILD_JOBS)
	ctest --preset host-asan $(TEST_JOBS)

bench: host
	tools/bench

# Every scenario on the Cortex-M0 image with the firmware's coverage noted:
# build/coverage/thumb/html/index.html.
coverage: host
	tools/coverage
