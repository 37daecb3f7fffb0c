window.VEL_TUTORIAL_PROJECT = null;
