"""Runs the end-to-end suite: python3 run.py [unittest name patterns...].

Exit status 0 when every test passed. With VESK_E2E_DOCS set to a folder,
the screenshots the suite takes for the README are copied there.
"""

import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Config  # noqa: E402


def main():
    loader = unittest.TestLoader()
    loader.testNamePatterns = ['*%s*' % p for p in sys.argv[1:]] or None
    suite = loader.discover(os.path.dirname(os.path.abspath(__file__)), pattern='test_*.py')
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    shots = os.path.join(Config.artifacts, 'screenshots')
    if Config.docs and result.wasSuccessful() and os.path.isdir(shots):
        for name in sorted(os.listdir(shots)):
            shutil.copy(os.path.join(shots, name), os.path.join(Config.docs, name))
            print('copied %s to %s' % (name, Config.docs))
    return 0 if result.wasSuccessful() and result.testsRun > 0 else 1


if __name__ == '__main__':
    sys.exit(main())
