"""Read the parameters and structure of a wavemint envelope."""
