"""The inputs the bench scripts take: files as given, folders walked in
name order."""
import os


def inputs_of(roots):
    for root in roots:
        if os.path.isfile(root):
            yield root
            continue
        for folder, _, names in sorted(os.walk(root)):
            for name in sorted(names):
                yield os.path.join(folder, name)
