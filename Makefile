# The two commands of the README. Each installs what is missing, then builds.
# make run serves the board as a web page and shows it in the terminal too.
.PHONY: run test deps host cm0 asan bench coverage

deps:
	@tools/install-deps

# The image first: the host build charges the native engine the image's own
# cycles, from a table it makes by running both (tools/calibrate).
host: deps cm0
	@cmake --preset host >/dev/null
	@cmake --build --preset host

cm0: deps
	@cmake --preset cm0 >/dev/null
	@cmake --build --preset cm0

run: host
	build/host/bin/vboard serve --show $(ARGS)

test: host cm0
	ctest --preset host -j$$(nproc)
	tools/budget build/cm0

asan: deps cm0
	@cmake --preset host-asan >/dev/null
	@cmake --build --preset host-asan
	ctest --preset host-asan -j$$(nproc)

bench: host
	tools/bench

# Every scenario on the Cortex-M0 image with the firmware's coverage noted:
# build/coverage/thumb/html/index.html.
coverage: host
	tools/coverage
