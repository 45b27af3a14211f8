"""Builds the kxpng package: CMake builds the plug-in from this repository and the extension
that loads it; both are copied into the package, so the installed module needs nothing of the
build folder."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


def project_version() -> str:
    """The release's version, from its one place: project(VERSION) in CMakeLists.txt."""
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(kxpng VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        build = Path(self.build_temp).resolve() / "cmake"
        jobs = os.environ.get("KXPNG_BUILD_JOBS", str(os.cpu_count() or 2))
        subprocess.run(["cmake", "-S", str(HERE), "-B", str(build), "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release", f"-DPython3_EXECUTABLE={sys.executable}"],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", str(build), "-j", jobs], check=True)
        module, plugin, soname = (build / "artifacts.txt").read_text().split("\n")[:3]
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(module, target)
        # The real file, under the name the module loads (no symbolic links in a wheel).
        shutil.copyfile(plugin, target.parent / soname)


setup(
    version=project_version(),
    ext_modules=[Extension("kxpng._kxpng", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
