#!/usr/bin/env python3
"""Prints the tests that did not run, one a line, from test result files in JUnit XML: ctest's
--output-junit, Google Test's --gtest_output=xml, pytest's --junitxml. A test did not run when it
skipped itself (GTEST_SKIP, unittest's skipTest, pytest.skip), was disabled, or was not run.

    skipped_tests.py RESULTS.xml...

Exits 2 when a file is missing, is not such a file or holds no test: a run that wrote no
results, or whose filter matched nothing, is no run without skips."""
import sys
import xml.etree.ElementTree as ElementTree

NOT_RUN = {"notrun", "disabled"}  # ctest's and Google Test's status of a test left out
LEFT_OUT = {"skipped", "suppressed"}  # Google Test's result of a skipped or disabled test


def skipped_in(path):
    cases = list(ElementTree.parse(path).getroot().iter("testcase"))
    if not cases:
        raise ValueError("not one test in it")
    for case in cases:
        if (case.find("skipped") is not None or case.get("status") in NOT_RUN
                or case.get("result") in LEFT_OUT):
            name = case.get("name", "?")
            suite = case.get("classname", "")
            # ctest names a case in full and repeats it as its class.
            yield name if suite in ("", name) else f"{suite}.{name}"


def main(paths):
    if not paths:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    for path in paths:
        try:
            for name in skipped_in(path):
                print(name)
        except (OSError, ValueError, ElementTree.ParseError) as e:
            print(f"{path}: no test results ({e})", file=sys.stderr)
            return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
