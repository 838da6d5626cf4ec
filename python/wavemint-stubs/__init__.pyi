# Type information for the wavemint extension module.
